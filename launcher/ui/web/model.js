// What the page knows: the last state, the chosen disc source, the last update check and the page that
// job progress goes to. Nothing is kept between runs.
export const model = {
  state: null,
  source: null,   // null, { iso: IsoInfo } or { folder: path }
  update: null,   // the last UpdateInfo
  target: 'install',
  webHost: 'github.com',
};

export function isReady(s) {
  return !!(s && s.port_installed && s.game_installed);
}

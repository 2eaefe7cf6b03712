// What the page knows: the last state, the chosen disc source, the last update check and the page that
// job progress goes to. Nothing is kept between runs.
export const model = {
  state: null,
  source: null,   // null, { iso: IsoInfo } or { folder: path }
  update: null,   // the last UpdateInfo
  target: 'install',
  job: null,      // the job this page started and still runs: { target, percent }, or null
  kind: 'update', // what the Updates page's job does: 'update', or 'restore' (with restoring)
  restoring: null, // the restore under way: { version, from }
  previous: null, // the patch the installation can go back to: { version, interrupted }, or null
  verifyDamaged: false, // the last verification of the install shown found files missing or changed
  webHost: 'github.com',
};

// Whether a job runs: one this page started, or any the launcher reports busy.
export function jobRunning() {
  return !!(model.job || (model.state && model.state.busy));
}

// The version without a leading "v", for comparing a release tag with an installed version.
export function bareVersion(v) {
  return String(v || '').replace(/^v/i, '');
}

export function isReady(s) {
  return !!(s && s.port_installed && s.game_installed);
}

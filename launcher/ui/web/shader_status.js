// What the shader cache page shows for one status of the builder. Pure: no document, no calls.

const phaseNames = {
  idle: 'Ready', starting: 'Starting the game', loading: 'Loading map', looking: 'Looking around',
  compiling: 'Compiling shaders', done: 'Done', failed: 'Stopped', cancelled: 'Stopped',
};

export function isRunning(s) {
  return s.state === 'starting' || s.state === 'running';
}

export function percentOf(s) {
  return Math.min(100, Math.round(s.percent || 0));
}

export function phaseLabel(s) {
  if (!isRunning(s)) return phaseNames[s.state] || 'Ready';
  let label = phaseNames[s.phase] || phaseNames[s.state] || 'Working';
  if (s.total > 0) label += ' — ' + Math.max(s.index || 0, 1) + ' of ' + s.total;
  return label;
}

export function mapText(s) {
  if (s.map) return s.map;
  if (s.state === 'done') return 'All maps';
  if (s.total > 0) return s.total + ' maps';
  return '—';
}

export function timeText(elapsed) {
  const seconds = Math.max(0, Math.round(elapsed || 0));
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

// { text, ok } for the message line, or null when the line keeps its text.
export function messageFor(s) {
  const mb = Math.round(s.cache_mb || 0);
  if (s.state === 'done')
    return { text: 'Shader cache built' + (s.cache_mb > 0 ? ' (' + mb + ' MB)' : '') +
                   '. Play-throughs should no longer stutter on new effects.', ok: true };
  if (s.message) return { text: s.message, ok: false };
  if (s.state === 'idle' && s.cache_mb > 0) return { text: 'Current cache: ' + mb + ' MB', ok: false };
  if (isRunning(s)) return { text: 'The game window will open and play by itself. Please leave it running.', ok: false };
  return null;
}

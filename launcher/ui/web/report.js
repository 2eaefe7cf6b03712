// The About page's report: "Save a report" has the launcher write its diagnostics zip, and the notice
// names where it went, with a button that shows it in its folder.
import { $, messageOf } from './dom.js';
import { setNotice } from './notices.js';

async function pressSaveReport() {
  const button = $('save-report');
  button.disabled = true;
  setNotice('report-notice', 'info', 'Writing the report…');
  try {
    const path = await saveReport();
    setNotice('report-notice', 'success', 'Saved the report as ', { bold: path });
    $('open-report-folder').hidden = false;
  } catch (e) {
    setNotice('report-notice', 'error', messageOf(e));
  } finally {
    button.disabled = false;
  }
}

export function setUpReport() {
  $('save-report').addEventListener('click', pressSaveReport);
  $('open-report-folder').addEventListener('click', () =>
    openReportFolder().catch(e => setNotice('report-notice', 'error', messageOf(e))));
}

// Small helpers over the document. Texts that come from data are only ever set as text, never as markup.

export function $(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  $(id).textContent = text;
}

// Takes input from the controls inside a container while the page loads what they show: an edit made on the
// old values would be drawn over when the load arrives. The redraw puts new, enabled controls in their place.
export function holdControls(id) {
  for (const control of $(id).querySelectorAll('input, select, button, textarea')) control.disabled = true;
}

// An element with a class and children: strings become text nodes.
export function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const child of children) node.append(child);
  return node;
}

// The same text as markup-safe text, for any code that still builds markup.
export function escapeHtml(text) {
  return String(text).replace(/[&<>"]/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

// A rejected bound call carries the launcher's message as a plain string.
export function messageOf(reason) {
  return typeof reason === 'string' ? reason : (reason && reason.message) || String(reason);
}

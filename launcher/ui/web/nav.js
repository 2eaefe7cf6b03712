// Page navigation: one visible page, its button marked as current.
import { $ } from './dom.js';

const onEnter = {};
let current = 'play';

export function currentPage() {
  return current;
}

// fn runs each time the page is entered.
export function whenEntering(page, fn) {
  onEnter[page] = fn;
}

export function showPage(page) {
  current = page;
  for (const section of document.querySelectorAll('section.page'))
    section.hidden = section.dataset.page !== page;
  for (const button of document.querySelectorAll('.nav-list button[data-page]')) {
    if (button.dataset.page === page) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  $('content').scrollTop = 0;
  if (onEnter[page]) onEnter[page]();
}

export function setUpNavigation() {
  for (const button of document.querySelectorAll('.nav-list button[data-page]'))
    button.addEventListener('click', () => showPage(button.dataset.page));
  for (const link of document.querySelectorAll('[data-goto]'))
    link.addEventListener('click', e => {
      e.preventDefault();
      showPage(link.dataset.goto);
    });
}

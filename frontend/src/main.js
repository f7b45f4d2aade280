import htmx from 'htmx.org';
import './style.css';

// The screens' inline scripts (the installation log receiver) call htmx.process.
window.htmx = htmx;

// Shows the Configuration screen's pane "tab-<name>" and marks its tab active.
// The pane fades in: it is placed transparent first, and the transition class
// follows a moment later so the web view has drawn the first state.
window.switchTab = function (name) {
  const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
  tabs.forEach((tab) => tab.classList.remove('tab-active'));

  document.querySelectorAll('[id^="tab-"]').forEach((pane) => {
    pane.classList.add('hidden');
    pane.classList.remove('fade-slide-enter', 'fade-slide-active');
  });

  // A plain substring test rather than a selector, so no name can break the look-up.
  const tab = tabs.find((t) => (t.getAttribute('onclick') ?? '').includes(name));
  const pane = document.getElementById('tab-' + name);

  tab?.classList.add('tab-active');
  if (!pane) return;
  pane.classList.remove('hidden');
  pane.classList.add('fade-slide-enter');
  setTimeout(() => pane.classList.add('fade-slide-active'), 10);
};

// The Installation screen's Cancel button asks the wizard for its `cancel`
// event, like every other Cancel: entering `exit` stops the running
// installation and closes the window.
window.cancelInstallation = function () {
  htmx.ajax('POST', '/fsm/go/cancel', { target: '#app', swap: 'innerHTML' });
};

// Feeds the log view from the installation's "log:append" events. htmx runs
// this each time the Installation screen is swapped in, and every EventsOn
// call adds a listener, so the flag keeps it to one listener per page.
if (!window.__tarnwickLogReceiver) {
  window.runtime.EventsOn("log:append", (html, replace) => {
    const log = document.getElementById("log-output");
    if (!log) return;
    const template = document.createElement("template");
    template.innerHTML = html.trim();
    const line = template.content.firstChild;
    if (!line) return;
    if (replace === true && log.lastElementChild) {
      log.lastElementChild.replaceWith(line);
    } else {
      log.append(line);
    }
    log.scrollTop = log.scrollHeight;
    window.htmx.process(line);
  });
  window.__tarnwickLogReceiver = true;
}

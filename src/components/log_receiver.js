// Feeds the log view from the installation's "log:append" events. htmx runs
// this each time the Installation screen is swapped in, and every EventsOn
// call adds a listener, so the flag keeps it to one listener per page.
if (!window.__tarnwickLogReceiver) {
  // Reading scrollHeight forces a layout of the whole log; once per frame,
  // not once per line, keeps a fast script's stream from freezing the page.
  let scrollPending = false;
  const scrollToBottom = () => {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      const log = document.getElementById("log-output");
      if (log) log.scrollTop = log.scrollHeight;
    });
  };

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
    scrollToBottom();
    // Only a line with htmx attributes (the completion line) has anything for
    // htmx to do; asking about every output line would cost more than the line.
    if (html.includes("hx-")) window.htmx.process(line);
  });
  window.__tarnwickLogReceiver = true;
}

// Feeds the log view from the installation's "log:append" events. htmx runs
// this each time the Installation screen is swapped in, and every EventsOn
// call adds a listener, so the flag keeps it to one listener per page.
if (!window.__tarnwickLogReceiver) {
  // Events wait here and are shown together once per animation frame: a fast
  // script sends thousands of lines a second, and parsing, inserting and
  // laying them out one by one would freeze the page. At most linesPerFrame
  // go in per frame, so that a flood of output still leaves the page frames
  // to paint and to answer the user (Cancel) in between.
  const linesPerFrame = 10000;
  const pending = [];
  let frame = 0;
  let timer = 0;

  const schedule = () => {
    if (frame) return;
    frame = requestAnimationFrame(show);
    // A hidden page gets no frames; its lines still go in.
    timer = setTimeout(show, 250);
  };

  // Each line's markup is parsed as the content of a template of its own.
  // Wrapped in one template element per line, all of a frame's lines take a
  // single parse; a line with template tags of its own could unbalance the
  // wrappers, so such a frame is parsed line by line.
  const parseLine = (html) => {
    const template = document.createElement("template");
    template.innerHTML = html.trim();
    return template.content.firstChild;
  };
  const parseLines = (events) => {
    if (events.some(([html]) => /<\/?template/i.test(html))) return events.map(([html]) => parseLine(html));
    const batch = document.createElement("template");
    batch.innerHTML = events.map(([html]) => `<template>${html.trim()}</template>`).join("");
    return [...batch.content.children].map((wrapper) => wrapper.content.firstChild);
  };

  const show = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = timer = 0;
    const events = pending.splice(0, linesPerFrame);
    if (pending.length > 0) schedule();
    const log = document.getElementById("log-output");
    if (!log) return;

    const lines = parseLines(events);
    // Appended lines gather here and go in at once; a replacement acts on the
    // last line shown so far, so appends before it go in first.
    let appended = document.createDocumentFragment();
    const active = [];
    events.forEach(([html, replace], i) => {
      const line = lines[i];
      if (!line) return;
      if (replace === true && (appended.lastElementChild || log.lastElementChild)) {
        log.append(appended);
        appended = document.createDocumentFragment();
        log.lastElementChild.replaceWith(line);
      } else {
        appended.append(line);
      }
      // Only a line with htmx attributes (the completion line) has anything
      // for htmx to do; asking about every output line would cost more than
      // the line.
      if (html.includes("hx-")) active.push(line);
    });
    log.append(appended);
    for (const line of active) window.htmx.process(line);
    log.scrollTop = log.scrollHeight;
  };

  window.runtime.EventsOn("log:append", (html, replace) => {
    if (typeof html !== "string") return;
    pending.push([html, replace]);
    schedule();
  });
  window.__tarnwickLogReceiver = true;
}

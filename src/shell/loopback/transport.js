// The loopback shell's transport: events over Server-Sent Events, in the
// order the process emitted them; bound calls and the page-loaded signal
// over POST.
window.__shell = {
  async call(object, method, args) {
    const response = await fetch("/__shell/call", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ object, method, args }),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(reply.error);
    return reply.result;
  },

  listen(dispatch) {
    const events = new EventSource("/__shell/events");
    // Each message carries every event that was waiting, in order.
    events.onmessage = (message) => {
      for (const { name, data } of JSON.parse(message.data)) dispatch(name, data);
    };
    window.addEventListener("load", () => {
      fetch("/__shell/ready", { method: "POST" });
    });
  },
};

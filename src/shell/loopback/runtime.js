// The loopback shell's page-side runtime: the event bus (window.runtime),
// bound methods (window.go.<Object>.<Method>) and the page-loaded signal.
// Events arrive over Server-Sent Events in the order the process emitted them.
(() => {
  const listeners = new Map();

  function dispatch(name, data) {
    for (const callback of [...(listeners.get(name) || [])]) {
      try {
        callback(...data);
      } catch (error) {
        console.error(error);
      }
    }
  }

  window.runtime = {
    // Calls `callback` with the event's arguments, as separate arguments, for
    // every later event `name`. Returns a function that unsubscribes.
    EventsOn(name, callback) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(callback);
      return () => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(callback);
        if (at >= 0) list.splice(at, 1);
      };
    },
    // Delivers an event to this page's own listeners only.
    EventsEmit(name, ...data) {
      dispatch(name, data);
    },
  };

  const events = new EventSource("/__shell/events");
  events.onmessage = (message) => {
    const { name, data } = JSON.parse(message.data);
    dispatch(name, data);
  };

  async function call(object, method, args) {
    const response = await fetch("/__shell/call", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ object, method, args }),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(reply.error);
    return reply.result;
  }

  // window.go.App.Greet("x") calls the process's bound method App.Greet.
  window.go = new Proxy({}, {
    get: (_, object) => new Proxy({}, {
      get: (_, method) => (...args) => call(String(object), String(method), args),
    }),
  });

  window.addEventListener("load", () => {
    fetch("/__shell/ready", { method: "POST" });
  });
})();

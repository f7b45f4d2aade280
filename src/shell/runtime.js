// The shell's page-side runtime, common to every transport: the event bus
// (window.runtime) and bound methods (window.go.<Object>.<Method>). The
// transport script, loaded just before this one, provides window.__shell:
//   call(object, method, args) -> Promise of the result
//   listen(dispatch)           delivers process events as dispatch(name, args)
(() => {
  const transport = window.__shell;
  const listeners = new Map();
  // Events that arrived before anything listened for their name: a screen's
  // script may subscribe a moment after the process started sending (the
  // installation starts while its screen is still on the way). They go to
  // the first listener of that name, in order.
  const early = new Map();
  const earlyLimit = 1000;

  function dispatch(name, data) {
    const callbacks = listeners.get(name);
    if (!callbacks || callbacks.length === 0) {
      if (!early.has(name)) early.set(name, []);
      const queue = early.get(name);
      if (queue.length < earlyLimit) queue.push(data);
      return;
    }
    for (const callback of [...callbacks]) {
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
      const queued = early.get(name);
      early.delete(name);
      for (const data of queued || []) dispatch(name, data);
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

  // window.go.App.Greet("x") calls the process's bound method App.Greet.
  window.go = new Proxy({}, {
    get: (_, object) => new Proxy({}, {
      get: (_, method) => (...args) => transport.call(String(object), String(method), args),
    }),
  });

  transport.listen(dispatch);
})();

// The shell's page-side runtime, common to every transport: the event bus
// (window.runtime) and bound methods (window.go.<Object>.<Method>). The
// transport script, loaded just before this one, provides window.__shell:
//   call(object, method, args) -> Promise of the result
//   listen(dispatch)           delivers process events as dispatch(name, args)
(() => {
  const transport = window.__shell;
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

  // window.go.App.Greet("x") calls the process's bound method App.Greet.
  window.go = new Proxy({}, {
    get: (_, object) => new Proxy({}, {
      get: (_, method) => (...args) => transport.call(String(object), String(method), args),
    }),
  });

  transport.listen(dispatch);
})();

// The gtk shell's transport: the process delivers events by evaluating
// window.__shell.deliver(messages), each call an array of the events that
// were waiting, in the order the process emitted them; bound calls
// go through the "tarnwick" script message handler and its reply.
window.__shell = {
  async call(object, method, args) {
    const reply = await window.webkit.messageHandlers.tarnwick.postMessage(
      JSON.stringify({ object, method, args }),
    );
    return JSON.parse(reply);
  },

  listen(dispatch) {
    this.deliver = (messages) => {
      for (const { name, data } of messages) dispatch(name, data);
    };
  },
};

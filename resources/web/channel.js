// The program's page protocol: requests {"msg": "CORV", id, name, args} answered through
// __corvReply, events through __corvEvent, and the framework's page functions (SPVFD, SAMFD ...).
// Events are not drawn when they arrive: the latest of each kind waits for the next animation
// frame, so a busy stream of them costs one drawing per frame.
"use strict";

(function (root) {
  var Corv = (root.Corv = root.Corv || {});
  var nextId = 1;
  var pending = {};
  var handlers = {};          // event name -> function(data)
  var waiting = {};           // event name -> latest data not yet handled
  var paramPushes = {};       // parameter id or index -> normalised value, merged across events
  var frameRequested = false;
  var counts = { frames: 0 };  // events and drawn frames so far, for measuring what the page costs

  function send(message) {
    if (typeof root.IPlugSendMsg === "function") root.IPlugSendMsg(message);
  }

  // Sends a request; the promise settles with its answer.
  function request(name, args) {
    var id = nextId++;
    return new Promise(function (resolve) {
      pending[id] = resolve;
      send({ msg: "CORV", id: id, name: name, args: args || [] });
    });
  }

  root.__corvReply = function (id, answer) {
    var resolve = pending[id];
    if (!resolve) return;
    delete pending[id];
    resolve(answer);
  };

  function flush() {
    frameRequested = false;
    counts.frames++;
    var params = paramPushes;
    paramPushes = {};
    var events = waiting;
    waiting = {};
    if (Object.keys(params).length && handlers.params) handlers.params(params);
    Object.keys(events).forEach(function (name) {
      if (handlers[name]) handlers[name](events[name]);
    });
  }

  function schedule() {
    if (frameRequested) return;
    frameRequested = true;
    if (typeof root.requestAnimationFrame === "function") root.requestAnimationFrame(flush);
    else setTimeout(flush, 16);
  }

  root.__corvEvent = function (name, data) {
    counts[name] = (counts[name] || 0) + 1;
    if (name === "params") {
      Object.keys(data || {}).forEach(function (id) { paramPushes[id] = data[id]; });
    } else {
      waiting[name] = data;
    }
    schedule();
  };

  // The framework's page functions. Parameter values from the host come by index.
  root.SPVFD = function (paramIdx, value) {
    counts.SPVFD = (counts.SPVFD || 0) + 1;
    paramPushes["#" + paramIdx] = value;
    schedule();
  };
  root.SCVFD = function () {};
  root.SCMFD = function () {};
  root.SMMFD = function () {};
  root.SAMFD = function (msgTag, length, base64) {
    if (msgTag !== -1 || !length || !handlers.paramList) return;
    try {
      var bytes = atob(base64);
      var text = new TextDecoder().decode(Uint8Array.from(bytes, function (c) { return c.charCodeAt(0); }));
      handlers.paramList(JSON.parse(text));
    } catch (e) {
      // A list that does not read leaves the page to the state it asks for itself.
    }
  };

  Corv.channel = {
    send: send,
    request: request,
    on: function (name, handler) { handlers[name] = handler; },
    flushNow: flush,
    counts: counts,
  };
})(window);

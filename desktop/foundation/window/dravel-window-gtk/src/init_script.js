(function () {
  "use strict";
  const DRAVEL_PLATFORM = "###PLATFORM###";
  if (window.dravel) return;

  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const postText = (text) => { if (channel) channel.postMessage(String(text)); };
  const post = (envelope) => postText(JSON.stringify(envelope));
  // The page-side posting function the pages expect of their host.
  window.ipc = { postMessage: postText };

  // Main events: held back until the first listener registers.
  const listeners = new Set();
  let held = [];
  const deliver = (event) => {
    for (const listener of Array.from(listeners)) {
      try { listener(event); } catch (e) { console.error(e); }
    }
  };
  const ipc = {
    send(message) { post({ type: "ipc", message }); },
    forward(event) {
      if (listeners.size === 0) { held.push(event); return; }
      deliver(event);
    },
    listen(listener) {
      listeners.add(listener);
      if (held.length) { const events = held; held = []; events.forEach(deliver); }
      return () => listeners.delete(listener);
    },
  };
  ipc.addListener = ipc.listen;
  const control = { send(message) { post({ type: "control", message }); } };

  const resource = {
    getUrl(tag, parts, params) {
      if (!tag) throw new Error("Tag is required");
      const list = parts === undefined || parts === null ? [] : Array.isArray(parts) ? parts : [parts];
      const path = list.map((p) => encodeURIComponent(p)).join("/");
      const query = params ? new URLSearchParams(params).toString() : "";
      return "dravel://resource/" + tag + "/" + path + "?" + query;
    },
  };

  const fullscreenListeners = new Set();
  const fullscreen = {
    isFullscreen: false,
    updateFullscreenStatus(flag) {
      fullscreen.isFullscreen = !!flag;
      fullscreenListeners.forEach((l) => { try { l(fullscreen.isFullscreen); } catch (e) { console.error(e); } });
    },
    listen(listener) { fullscreenListeners.add(listener); return () => fullscreenListeners.delete(listener); },
  };

  // Native video views: the rectangles of registered elements, floored,
  // reported when they change (every 50 ms, every 8 ms just after a change).
  const views = new Map();
  let lastReport = "";
  let lastChange = 0;
  const collect = () => {
    const updates = [];
    views.forEach((options, element) => {
      if (!element.isConnected) return;
      const r = element.getBoundingClientRect();
      updates.push({
        channel: options.channel,
        x: Math.floor(r.left), y: Math.floor(r.top),
        width: Math.max(0, Math.floor(r.width)), height: Math.max(0, Math.floor(r.height)),
        mirrored: !!options.mirrored,
        sizing_mode: options.sizingMode === "fill" ? "fill" : "contain",
      });
    });
    return updates;
  };
  const poll = () => {
    const updates = collect();
    const text = JSON.stringify(updates);
    const now = performance.now();
    if (text !== lastReport) {
      lastReport = text;
      lastChange = now;
      control.send({ type: "update-framebuffer-views", updates });
    }
    setTimeout(poll, now - lastChange < 100 ? 8 : 50);
  };
  const viewManager = {
    register(element, options) { views.set(element, Object.assign({}, options)); },
    unregister(element) { views.delete(element); },
  };

  // Shortcuts go to the native menus: reported on key-up while a modifier is held.
  window.addEventListener("keyup", (e) => {
    if (!(e.ctrlKey || e.metaKey || e.altKey)) return;
    control.send({ type: "shortcut", ctrl: e.ctrlKey, shift: e.shiftKey, meta: e.metaKey, alt: e.altKey, code: e.code });
  }, true);

  // Drag regions move the window; a double click maximises or restores it.
  const inDragRegion = (target) => target && target.closest && target.closest("[data-dravel-drag-region]") &&
    !target.closest("button, input, textarea, select, a, [data-dravel-no-drag]");
  window.addEventListener("mousedown", (e) => {
    if (e.button === 0 && e.detail === 1 && inDragRegion(e.target)) control.send({ type: "start-dragging" });
  }, true);
  window.addEventListener("dblclick", (e) => {
    if (inDragRegion(e.target)) control.send({ type: "toggle-maximize" });
  }, true);

  const windowManager = {
    setMinSize(width, height) { control.send({ type: "set-min-size", width: Math.round(width), height: Math.round(height) }); },
    setSize(width, height) { control.send({ type: "set-size", width: Math.round(width), height: Math.round(height) }); },
    minimize() { control.send({ type: "minimize" }); },
    toggleMaximize() { control.send({ type: "toggle-maximize" }); },
    close() { control.send({ type: "close" }); },
    startDragging() { control.send({ type: "start-dragging" }); },
    staleSnapshot() { control.send({ type: "stale-snapshot" }); },
  };

  window.dravel = {
    platform: DRAVEL_PLATFORM,
    version: "###VERSION###",
    initialTheme: "###INITIAL_THEME###",
    executionScope: "###EXECUTION_SCOPE###",
    root: "###ROOT###",
    ipc, control, resource, fullscreen,
    views: viewManager,
    window: windowManager,
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", poll); else poll();
})();

// Installed in every picker page before the page's own scripts. The picker
// fills in the window id and the unit of the size fields.
(function () {
  window.WINDOW_ID = parseInt("###WINDOW_ID###", 10);
  window.UNIT_MODE = "###UNIT_MODE###";

  // States that arrive before the page listens are kept and handed to the
  // first listener in order.
  class ScreenPickerStateManager {
    constructor() {
      this.listeners = [];
      this.queue = [];
    }
    addStateListener(listener) {
      this.listeners.push(listener);
      if (this.queue.length > 0) {
        const queued = this.queue;
        this.queue = [];
        for (const state of queued) listener(state);
      }
    }
    removeStateListener(listener) {
      this.listeners = this.listeners.filter((l) => l !== listener);
    }
    updateState(text) {
      const state = JSON.parse(text);
      if (this.listeners.length === 0) {
        this.queue.push(state);
        return;
      }
      for (const listener of this.listeners.slice()) listener(state);
    }
  }

  window.stateManager = new ScreenPickerStateManager();
  window.sendEvent = (event) => window.ipc.postMessage(JSON.stringify(event));
})();

// Region arithmetic of the picker page, in CSS pixels of the page.

export const MIN_SIDE = 100;
export const TOOLBAR_WIDTH = 440;
export const TOOLBAR_HEIGHT = 56;
export const TOOLBAR_GAP = 12;

export const PRESETS = [
  { id: "16:9", label: "16:9 (Landscape)", ratio: 16 / 9 },
  { id: "9:16", label: "9:16 (Portrait)", ratio: 9 / 16 },
  { id: "1:1", label: "1:1 (Square)", ratio: 1 },
  { id: "4:3", label: "4:3", ratio: 4 / 3 },
  { id: "3:4", label: "3:4", ratio: 3 / 4 },
];

const clamp = (v, a, b) => Math.min(Math.max(v, a), b);

// Width and height made to keep the ratio lock, the larger side shrinking.
function fitLock(w, h, lock) {
  if (lock == null) return [w, h];
  if (w / h > lock) return [h * lock, h];
  if (w / h < lock) return [w, w / lock];
  return [w, h];
}

// The region a gesture describes. `final` adds what only the release does:
// the minimum size and the ratio fit after it.
export function regionFromGesture(gesture, W, H, lock, final) {
  const dx = gesture.current.x - gesture.origin.x;
  const dy = gesture.current.y - gesture.origin.y;
  if (gesture.kind === "create") {
    const { x: ox, y: oy } = gesture.origin;
    const { x: cx, y: cy } = gesture.current;
    let x = Math.min(ox, cx);
    let y = Math.min(oy, cy);
    let w = Math.abs(cx - ox);
    let h = Math.abs(cy - oy);
    if (lock != null) {
      if (w / h > lock) {
        w = h * lock;
        if (cx < ox) x = ox - w;
      } else {
        h = w / lock;
        if (cy < oy) y = oy - h;
      }
    }
    x = clamp(x, 0, W);
    y = clamp(y, 0, H);
    w = Math.min(w, W - x);
    h = Math.min(h, H - y);
    if (final) {
      w = Math.max(MIN_SIDE, w);
      h = Math.max(MIN_SIDE, h);
      [w, h] = fitLock(w, h, lock);
    }
    return { x, y, width: w, height: h };
  }
  const r = gesture.origin.rect;
  if (gesture.kind === "move") {
    const x = Math.min(W - r.width, Math.max(0, r.x + dx));
    const y = Math.min(H - r.height, Math.max(0, r.y + dy));
    return {
      x,
      y,
      width: Math.max(MIN_SIDE, Math.min(r.width, W - x)),
      height: Math.max(MIN_SIDE, Math.min(r.height, H - y)),
    };
  }
  // resize
  const anchor = gesture.anchor;
  const left = anchor.includes("left");
  const right = anchor.includes("right");
  const top = anchor.includes("top");
  const bottom = anchor.includes("bottom");
  let { x, y, width: w, height: h } = r;
  if (left) {
    w = Math.max(0, r.width - dx);
    x = Math.min(r.x + r.width, r.x + dx);
  }
  if (right) w = Math.max(0, r.width + dx);
  if (top) {
    h = Math.max(0, r.height - dy);
    y = Math.min(r.y + r.height, r.y + dy);
  }
  if (bottom) h = Math.max(0, r.height + dy);
  if (lock != null) {
    if (left || right) {
      h = w / lock;
      if (top) y = r.y + r.height - h;
    } else {
      w = h * lock;
    }
  }
  x = clamp(x, 0, W);
  y = clamp(y, 0, H);
  w = Math.max(MIN_SIDE, Math.min(w, W - x));
  h = Math.max(MIN_SIDE, Math.min(h, H - y));
  [w, h] = fitLock(w, h, lock);
  return { x, y, width: w, height: h };
}

// Where the toolbar goes: below the region, else above it, else beside it
// at its middle, else inside it; always inside the page when it fits.
export function toolbarPosition(region, W, H) {
  const { x, y, width: w, height: h } = region;
  let left = x + (w - TOOLBAR_WIDTH) / 2;
  let top = y + h + TOOLBAR_GAP;
  if (top + TOOLBAR_HEIGHT > H) {
    if (y - TOOLBAR_HEIGHT - TOOLBAR_GAP >= 0) {
      top = y - TOOLBAR_HEIGHT - TOOLBAR_GAP;
    } else {
      top = y + (h - TOOLBAR_HEIGHT) / 2;
      if (x + w + TOOLBAR_GAP + TOOLBAR_WIDTH <= W) left = x + w + TOOLBAR_GAP;
      else if (x - TOOLBAR_WIDTH - TOOLBAR_GAP >= 0) left = x - TOOLBAR_WIDTH - TOOLBAR_GAP;
      else left = x + (w - TOOLBAR_WIDTH) / 2;
    }
  }
  left = Math.max(0, Math.min(left, W - TOOLBAR_WIDTH));
  top = Math.max(0, Math.min(top, H - TOOLBAR_HEIGHT));
  return { left, top };
}

// The region fitted to a preset ratio, kept inside the page.
export function fitToPreset(region, ratio, W, H) {
  let { x, y, width: w, height: h } = region;
  if (w >= h) h = w / ratio;
  else w = h * ratio;
  if (w < MIN_SIDE) {
    w = MIN_SIDE;
    h = MIN_SIDE / ratio;
  }
  if (h < MIN_SIDE) {
    h = MIN_SIDE;
    w = MIN_SIDE * ratio;
  }
  if (w > W - x) {
    w = W - x;
    h = w / ratio;
  }
  if (h > H - y) {
    h = H - y;
    w = h * ratio;
  }
  if (x + w > W) x = Math.max(0, W - w);
  if (y + h > H) y = Math.max(0, H - h);
  return { x, y, width: w, height: h };
}

// A typed size (CSS pixels) applied to the region at its place.
export function applyTypedSize(region, w, h, W, H) {
  w = Math.max(MIN_SIDE, Math.min(w, W));
  h = Math.max(MIN_SIDE, Math.min(h, H));
  const x = Math.max(0, Math.min(region.x, W - w));
  const y = Math.max(0, Math.min(region.y, H - h));
  return { x, y, width: w, height: h };
}

export function presetForLock(lock) {
  if (lock == null) return null;
  return PRESETS.find((p) => Math.abs(p.ratio - lock) < 0.00001) || null;
}

// What the page sends: desktop coordinates, whole pixels (halves up).
export function regionEvent(region, win) {
  return {
    kind: "UpdateRegion",
    region: {
      window_id: win.id,
      x: Math.round(region.x + win.x),
      y: Math.round(region.y + win.y),
      width: Math.round(region.width),
      height: Math.round(region.height),
    },
  };
}

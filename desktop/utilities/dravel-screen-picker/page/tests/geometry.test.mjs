// The page's region arithmetic (run with `node --test`).
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  applyTypedSize,
  fitToPreset,
  presetForLock,
  regionEvent,
  regionFromGesture,
  toolbarPosition,
} from "../src/geometry.js";

const W = 1920;
const H = 1080;
const create = (ox, oy, cx, cy) => ({ kind: "create", origin: { x: ox, y: oy }, current: { x: cx, y: cy } });

test("a click without moving gives the minimum region at the click, even past the page's edge", () => {
  assert.deepEqual(regionFromGesture(create(1900, 1000, 1900, 1000), W, H, null, true), {
    x: 1900,
    y: 1000,
    width: 100,
    height: 100,
  });
  // While dragging, the minimum size is not applied yet.
  assert.deepEqual(regionFromGesture(create(10, 10, 10, 10), W, H, null, false), { x: 10, y: 10, width: 0, height: 0 });
});

test("with the 16:9 lock a click gives 100 x 56.25, sent as 100 x 56", () => {
  const r = regionFromGesture(create(50, 50, 50, 50), W, H, 16 / 9, true);
  assert.equal(r.width, 100);
  assert.equal(r.height, 56.25);
  assert.deepEqual(regionEvent(r, { id: 1, x: 1920, y: 0 }).region, {
    window_id: 1,
    x: 1970,
    y: 50,
    width: 100,
    height: 56,
  });
});

test("dragging in any direction gives the same region", () => {
  const a = regionFromGesture(create(100, 100, 500, 400), W, H, null, true);
  for (const g of [create(500, 400, 100, 100), create(500, 100, 100, 400), create(100, 400, 500, 100)])
    assert.deepEqual(regionFromGesture(g, W, H, null, true), a);
  const locked = regionFromGesture(create(100, 100, 500, 400), W, H, 1, true);
  assert.deepEqual(regionFromGesture(create(500, 400, 100, 100), W, H, 1, true), { ...locked, x: 200, y: 100 });
});

test("moving keeps the region inside the page", () => {
  const rect = { x: 100, y: 100, width: 300, height: 200 };
  const move = (dx, dy) => ({ kind: "move", origin: { x: 0, y: 0, rect }, current: { x: dx, y: dy } });
  assert.deepEqual(regionFromGesture(move(-500, 50), W, H, null, false), { x: 0, y: 150, width: 300, height: 200 });
  assert.deepEqual(regionFromGesture(move(5000, 5000), W, H, null, false), { x: 1620, y: 880, width: 300, height: 200 });
});

test("resizing from the left keeps the right edge; the lock follows the width", () => {
  const rect = { x: 100, y: 100, width: 400, height: 300 };
  const resize = (anchor, dx, dy) => ({ kind: "resize", anchor, origin: { x: 0, y: 0, rect }, current: { x: dx, y: dy } });
  assert.deepEqual(regionFromGesture(resize("left", -50, 0), W, H, null, false), { x: 50, y: 100, width: 450, height: 300 });
  assert.deepEqual(regionFromGesture(resize("bottom-right", 100, 100), W, H, null, false), {
    x: 100,
    y: 100,
    width: 500,
    height: 400,
  });
  // Past the opposite edge the width stops at 0, then the minimum wins.
  assert.deepEqual(regionFromGesture(resize("left", 1000, 0), W, H, null, false), { x: 500, y: 100, width: 100, height: 300 });
  // A top-left resize under a 2:1 lock keeps the bottom edge.
  assert.deepEqual(regionFromGesture(resize("top-left", -100, 0), W, H, 2, false), { x: 0, y: 150, width: 500, height: 250 });
  // The top edge under a lock: the width follows, the left edge stays.
  assert.deepEqual(regionFromGesture(resize("top", 0, -100), W, H, 1, false), { x: 100, y: 0, width: 400, height: 400 });
});

test("the toolbar goes below, above, beside or inside the region", () => {
  assert.deepEqual(toolbarPosition({ x: 100, y: 100, width: 400, height: 300 }, W, H), { left: 80, top: 412 });
  // 50 pixels above the bottom and far enough from the top: centred above.
  assert.deepEqual(toolbarPosition({ x: 500, y: 600, width: 400, height: 430 }, W, H), { left: 480, top: 532 });
  // Tall region near the left: beside it, to the right, at its middle.
  assert.deepEqual(toolbarPosition({ x: 10, y: 10, width: 300, height: 1060 }, W, H), { left: 322, top: 512 });
  // Tall region near the right: to its left.
  assert.deepEqual(toolbarPosition({ x: 1500, y: 10, width: 400, height: 1060 }, W, H), { left: 1048, top: 512 });
  // The whole page: centred inside.
  assert.deepEqual(toolbarPosition({ x: 0, y: 0, width: W, height: H }, W, H), { left: 740, top: 512 });
  // A page smaller than the toolbar: 0 wins.
  assert.deepEqual(toolbarPosition({ x: 0, y: 0, width: 100, height: 20 }, 300, 40), { left: 0, top: 0 });
});

test("presets fit the region and keep it on the page", () => {
  assert.deepEqual(fitToPreset({ x: 100, y: 100, width: 400, height: 300 }, 16 / 9, W, H), {
    x: 100,
    y: 100,
    width: 400,
    height: 225,
  });
  assert.deepEqual(fitToPreset({ x: 100, y: 100, width: 200, height: 400 }, 1, W, H), {
    x: 100,
    y: 100,
    width: 400,
    height: 400,
  });
  const r = fitToPreset({ x: 1800, y: 1000, width: 100, height: 60 }, 16 / 9, W, H);
  assert.ok(r.x + r.width <= W && r.y + r.height <= H && r.x >= 0 && r.y >= 0);
  assert.equal(presetForLock(1.7777778).id, "16:9");
  assert.equal(presetForLock(1.5), null);
  assert.equal(presetForLock(null), null);
});

test("a typed size is clamped to the page and the minimum", () => {
  assert.deepEqual(applyTypedSize({ x: 1800, y: 10 }, 300, 50, W, H), { x: 1620, y: 10, width: 300, height: 100 });
  assert.deepEqual(applyTypedSize({ x: 10, y: 10 }, 5000, 5000, W, H), { x: 0, y: 0, width: W, height: H });
  // 450 device pixels at a ratio of 1.5 are 300 CSS pixels.
  assert.equal(applyTypedSize({ x: 0, y: 0 }, 450 / 1.5, 200, W, H).width, 300);
});

test("halves round up when sent", () => {
  // As sent: JSON text, where -0 is 0.
  assert.equal(
    JSON.stringify(regionEvent({ x: 10.5, y: -0.5, width: 99.5, height: 100.49 }, { id: 0, x: -1920, y: 0 })),
    '{"kind":"UpdateRegion","region":{"window_id":0,"x":-1909,"y":0,"width":100,"height":100}}',
  );
});

import React, { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  PRESETS,
  applyTypedSize,
  fitToPreset,
  presetForLock,
  regionEvent,
  regionFromGesture,
  toolbarPosition,
} from "./geometry.js";

const send = (event) => window.sendEvent(event);

function usePageSize() {
  const [size, setSize] = useState({ W: window.innerWidth, H: window.innerHeight });
  useEffect(() => {
    const onResize = () => setSize({ W: window.innerWidth, H: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

// Display units of the size fields: device pixels unless told otherwise.
function unitScale() {
  if (window.UNIT_MODE === "logical") return 1;
  return window.devicePixelRatio || 1;
}

function Dimming({ region, win }) {
  if (!region) return <div className="dim" style={{ left: 0, top: 0, width: "100%", height: "100%" }} />;
  const { x, y, width: w, height: h } = region;
  return (
    <>
      <div className="dim" style={{ left: 0, top: 0, width: Math.max(0, x), height: "100%" }} />
      <div className="dim" style={{ left: x + w, top: 0, width: Math.max(0, win.width - (x + w)), height: "100%" }} />
      <div className="dim" style={{ left: x, top: 0, width: w, height: Math.max(0, y) }} />
      <div className="dim" style={{ left: x, top: y + h, width: w, height: Math.max(0, win.height - (y + h)) }} />
    </>
  );
}

function DragGuide() {
  return (
    <div className="guide">
      <div className="guide-title">Drag the region you want to record</div>
      <div className="guide-hint">Or press Escape to cancel.</div>
      <div className="guide-animation">
        <div className="guide-selection" />
        <div className="guide-cursor">
          <div className="guide-click" />
          <svg width="16" height="22" viewBox="0 0 16 22">
            <path d="M1 1 L1 17 L5 13 L8 20 L11 19 L8 12 L14 12 Z" fill="white" stroke="black" strokeWidth="1" />
          </svg>
        </div>
      </div>
    </div>
  );
}

const HANDLES = [
  { anchor: "top-left", cursor: "nwse-resize" },
  { anchor: "top-right", cursor: "nesw-resize" },
  { anchor: "bottom-left", cursor: "nesw-resize" },
  { anchor: "bottom-right", cursor: "nwse-resize" },
  { anchor: "top", cursor: "ns-resize" },
  { anchor: "bottom", cursor: "ns-resize" },
  { anchor: "left", cursor: "ew-resize" },
  { anchor: "right", cursor: "ew-resize" },
];

function RegionFrame({ region, onMoveStart, onResizeStart }) {
  const { x, y, width: w, height: h } = region;
  return (
    <div
      className="frame"
      style={{ left: x, top: y, width: w, height: h }}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        onMoveStart(e);
      }}
    >
      <div className="ants ants-top" />
      <div className="ants ants-right" />
      <div className="ants ants-bottom" />
      <div className="ants ants-left" />
      <div className="centre-line centre-h" />
      <div className="centre-line centre-v" />
      {HANDLES.map(({ anchor, cursor }) => (
        <div
          key={anchor}
          className={`handle handle-${anchor}`}
          data-anchor={anchor}
          style={{ cursor }}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.stopPropagation();
            onResizeStart(anchor, e);
          }}
        >
          <div className="knob" />
        </div>
      ))}
    </div>
  );
}

function SizeField({ value, onApply, label }) {
  return (
    <input
      className="size-field"
      aria-label={label}
      value={value}
      onChange={(e) => onApply.change(e.target.value)}
      onClick={(e) => e.target.select()}
      onFocus={(e) => e.target.select()}
      onBlur={() => onApply.apply()}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          // Enter applies the size here and must not confirm the picker.
          e.preventDefault();
          e.stopPropagation();
          onApply.apply();
        }
      }}
    />
  );
}

function Toolbar({ region, lock, W, H, win }) {
  const scale = unitScale();
  const shownW = Math.round(region.width * scale);
  const shownH = Math.round(region.height * scale);
  const [fields, setFields] = useState({ w: String(shownW), h: String(shownH), filledW: shownW, filledH: shownH });
  useEffect(() => {
    setFields({ w: String(shownW), h: String(shownH), filledW: shownW, filledH: shownH });
  }, [shownW, shownH]);
  const fieldsRef = useRef(fields);
  fieldsRef.current = fields;

  const apply = useCallback(() => {
    const f = fieldsRef.current;
    const w = parseInt(f.w, 10);
    const h = parseInt(f.h, 10);
    if (w === f.filledW && h === f.filledH) return;
    const next = applyTypedSize(region, w / scale, h / scale, W, H);
    send(regionEvent(next, win));
  }, [region, scale, W, H, win]);

  const preset = presetForLock(lock);
  const onPreset = (e) => {
    const value = e.target.value;
    if (value === "custom") {
      send({ kind: "UpdateRegionAspectRatioLock", aspect_ratio_lock: null });
      return;
    }
    const p = PRESETS.find((q) => q.id === value);
    if (!p) return;
    send(regionEvent(fitToPreset(region, p.ratio, W, H), win));
    send({ kind: "UpdateRegionAspectRatioLock", aspect_ratio_lock: p.ratio });
  };

  const { left, top } = toolbarPosition(region, W, H);
  return (
    <div className="toolbar" style={{ left, top }} onMouseDown={(e) => e.stopPropagation()}>
      <div className="group">
        <SizeField
          label="Width"
          value={fields.w}
          onApply={{ change: (v) => setFields((f) => ({ ...f, w: v })), apply }}
        />
        <svg className="cross" width="10" height="10" viewBox="0 0 10 10">
          <path d="M2 2 L8 8 M8 2 L2 8" stroke="white" strokeOpacity="0.6" strokeWidth="1.5" />
        </svg>
        <SizeField
          label="Height"
          value={fields.h}
          onApply={{ change: (v) => setFields((f) => ({ ...f, h: v })), apply }}
        />
      </div>
      <div className="group select-box">
        <select className="presets" value={preset ? preset.id : ""} onChange={onPreset}>
          <option value="" disabled>
            Presets
          </option>
          {preset && <option value="custom">Custom</option>}
          {PRESETS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
        <svg className="chevron" width="10" height="6" viewBox="0 0 10 6">
          <path d="M1 1 L5 5 L9 1" stroke="white" strokeWidth="1.5" fill="none" />
        </svg>
      </div>
      <div className="group buttons">
        <button className="button cancel" onClick={() => send({ kind: "Cancel" })}>
          Cancel
        </button>
        <button className="button ok" onClick={() => send({ kind: "Confirm" })}>
          OK
        </button>
      </div>
    </div>
  );
}

function RegionEditor({ state, win }) {
  const { W, H } = usePageSize();
  const lock = state.region_aspect_ratio_lock;
  const current = state.current_region;
  const stateRegion = useMemo(() => {
    if (!current || current.window_id !== window.WINDOW_ID) return null;
    return { x: current.x - win.x, y: current.y - win.y, width: current.width, height: current.height };
  }, [current && current.window_id, current && current.x, current && current.y, current && current.width,
      current && current.height, win.x, win.y]);

  const [gesture, setGesture] = useState(null);
  // A new state region ends whatever gesture was going on.
  useEffect(() => setGesture(null), [stateRegion]);

  const gestureRef = useRef(gesture);
  gestureRef.current = gesture;
  useEffect(() => {
    if (!gesture) return undefined;
    const onMove = (e) => {
      const g = gestureRef.current;
      if (g) setGesture({ ...g, current: { x: e.clientX, y: e.clientY } });
    };
    const onUp = (e) => {
      const g = gestureRef.current;
      if (!g) return;
      const done = { ...g, current: { x: e.clientX, y: e.clientY } };
      setGesture(null);
      send(regionEvent(regionFromGesture(done, W, H, lock, true), win));
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [gesture !== null, W, H, lock, win]);

  const shown = gesture ? regionFromGesture(gesture, W, H, lock, false) : stateRegion;
  const at = (e) => ({ x: e.clientX, y: e.clientY });

  return (
    <>
      <Dimming region={shown} win={win} />
      <div
        className="surface"
        style={{ zIndex: gesture && gesture.kind === "create" ? 2 : 0 }}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          setGesture({ kind: "create", origin: at(e), current: at(e) });
        }}
      >
        {!shown && <DragGuide />}
      </div>
      {shown && (
        <RegionFrame
          region={shown}
          onMoveStart={(e) => setGesture({ kind: "move", origin: { ...at(e), rect: shown }, current: at(e) })}
          onResizeStart={(anchor, e) =>
            setGesture({ kind: "resize", anchor, origin: { ...at(e), rect: shown }, current: at(e) })
          }
        />
      )}
      {shown && <Toolbar region={shown} lock={lock} W={W} H={H} win={win} />}
    </>
  );
}

function Loading() {
  return <div className="loading">Loading...</div>;
}

export default function App() {
  const [state, setState] = useState(null);
  useEffect(() => {
    const listener = (s) => setState(s);
    window.stateManager.addStateListener(listener);
    return () => window.stateManager.removeStateListener(listener);
  }, []);
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        send({ kind: "Cancel" });
      } else if (e.key === "Enter") {
        e.preventDefault();
        e.stopPropagation();
        send({ kind: "Confirm" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const win = state && state.windows.find((w) => w.id === window.WINDOW_ID);
  if (!state || !win || !state.mode || state.mode.kind !== "Region") return <Loading />;
  return <RegionEditor state={state} win={win} />;
}

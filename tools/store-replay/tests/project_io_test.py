#!/usr/bin/env python3
"""Round-trips a project through dravel-store-replay's --open-project and
--save-project: create it with a command, save it, reopen it, compare the
snapshots. usage: project_io_test.py path/to/dravel-store-replay"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
PID = "5b0c7a52-0000-4000-8000-000000000001"
SCENE = "5b0c7a52-0000-4000-8000-0000000000a1"
TAKE = "5b0c7a52-0000-4000-8000-0000000000b1"

def layer(kind, index):
    return {"content_kind": {"kind": kind}, "layer_index": index}

def segment(sid, order, kind):
    return {"id": sid, "start": 1.25 * order, "duration": 2.0, "kind": kind, "edited": order % 2 == 0,
            "group": "g" if order == 1 else None, "order": order, "created_at": 1700000000.5}

segments = [
    segment("seg-video", 1, {"kind": "VideoClip", "scene_id": SCENE, "take_id": TAKE, "clip_id": "clip-1",
                             "clip_start": 0.5, "content_kind": {"kind": "Screen"}, "mirrored": True}),
    segment("seg-audio", 2, {"kind": "AudioClip", "scene_id": SCENE, "take_id": TAKE, "clip_id": "clip-2",
                             "clip_start": 0.0, "volume_filter": 0.75,
                             "noise_cancelling_mode": {"kind": "Quality"}, "content_kind": {"kind": "Microphone"}}),
    segment("seg-corner", 3, {"kind": "Layout", "layout_kind": {"kind": "ScreenWithCameraCorner",
                              "screen_source": layer("Screen", 0), "camera_source": layer("Camera", 1)}}),
    segment("seg-custom", 4, {"kind": "Layout", "layout_kind": {"kind": "Custom", "sources": [
        {"id": "cs", "x_ratio": 0.1, "y_ratio": 0.2, "width_ratio": 0.3, "height_ratio": 0.4,
         "border_radius_ratio": 0.05, "hide_on_cursor_overlap": True}]}}),
    segment("seg-zoom", 5, {"kind": "ScreenZoom", "screen_zoom": {"zoom_factor": 2.0,
                            "focus_point": {"kind": "Position", "x_ratio": 0.5, "y_ratio": 0.25}}}),
]

project = {
    "id": PID, "name": "Round trip", "advices": {}, "closing": False, "active_tool": {"kind": "Script"},
    "is_transcript_panel_active": True, "timeline_selection": [], "timeline_tool": {"kind": "Selection"},
    "storage_status": {"kind": "New"},
    "playback": {"duration": 0.0, "status": {"kind": "Paused"}, "time": 0.0, "video_metadata": None},
    "render_target": {"template": None, "width": 1280, "height": 720},
    "timeline": {"background": {"main_kind": {"kind": "Solid", "color": {"r": 1, "g": 2, "b": 3}}}},
    "scenes": {SCENE: {
        "id": SCENE, "seq": "O", "name": "Scene 1", "script": {"content": [], "selection": None},
        "takes": {TAKE: {"id": TAKE, "name": "Take", "started_at": 1.25, "ended_at": 9.5, "clips": {
            "clip-1": {"id": "clip-1", "media": "media-1", "source": "src-1", "start_offset": 0.125, "duration": 8.0},
            "clip-2": {"id": "clip-2", "media": "media-2", "source": "src-2", "start_offset": 0.0}}}},
        "timeline": {"segments": {s["id"]: s for s in segments}}}},
    "medias": {
        "media-1": {"id": "media-1", "kind": {"kind": "Video"}, "status": {"kind": "Recovering", "progress": 0.5},
                    "source": "src-1", "project_source": "ps-1", "duration": 8.0, "hidden_cursor": True,
                    "transcription_status": {"kind": "Success", "transcription": {"segments": [
                        {"tokens": [{"text": " hi", "start": 0.5, "end": 0.9}]}]}}},
        "media-2": {"id": "media-2", "kind": {"kind": "Audio"}, "status": {"kind": "Error", "error": "broken"},
                    "source": "src-2", "project_source": "ps-2", "prefers_mirrored": False}},
    "sources": {
        "ps-1": {"id": "ps-1", "seq": "O", "name": "Screen", "kind": {"kind": "Screen", "is_window": True},
                 "enabled": True, "preferred_source_affinities": ["a", "b"],
                 "preferred_source_configuration": {"kind": "Screen", "region": {"x": 0, "y": 0, "width": 1920,
                                                                                 "height": 1080}}},
        "ps-2": {"id": "ps-2", "seq": "f", "name": "Camera", "kind": {"kind": "Camera"}, "enabled": False,
                 "preferred_source_affinities": [],
                 "preferred_source_configuration": {"kind": "Camera", "width": 1280, "height": 720,
                                                    "framerate": 30.0}}},
}

def command(kind, scope=None, interaction=None, **extra):
    c = {"kind": dict(kind=kind, **extra)}
    if scope:
        c["scope"] = scope
    if interaction is not None:
        c["interaction"] = interaction
    return json.dumps(c)

SCENE_SCOPE = {"kind": "Scene", "project_id": PID, "scene_id": SCENE}

failures = []

def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)

def run(args, commands=()):
    p = subprocess.run([TOOL, "--seed", "7", "--now", "1700000000.5"] + args,
                       input="".join(c + "\n" for c in commands), capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout.splitlines(), p.stderr

def project_of(snapshot_line):
    return json.loads(snapshot_line)["root"]["projects"].get(PID)

work = tempfile.mkdtemp(prefix="dravel-replay-project-")
try:
    folder = os.path.join(work, "new", "Round trip")
    db = os.path.join(folder, "project.dvproj")

    # A folder that does not exist yet: created, with an empty project file.
    code, out, err = run(["--open-project", folder, "--snapshot"])
    check(code == 0, "opening a missing folder: " + err)
    check(os.path.isfile(db), "project.dvproj created")
    check(json.loads(out[-1])["root"]["projects"] == {}, "an empty file puts no project in the store")

    # Created by a command, renamed by another, saved.
    code, out, err = run(["--open-project", folder, "--save-project", folder, "--snapshot"], [
        command("project.create", project=project),
        command("project.scene.name.update", SCENE_SCOPE, interaction=1, name="Intro"),
    ])
    check(code == 0, "create and save: " + err)
    check(not any(line.startswith('{"error"') for line in out[:-1]), "commands applied: " + "\n".join(out))
    created = project_of(out[-1])
    check(created is not None and created["scenes"][SCENE]["name"] == "Intro", "the rename reached the store")

    # Seen from outside.
    with sqlite3.connect(db) as con:
        check(con.execute("SELECT COUNT(*) FROM _dravel_migrations").fetchone()[0] == 15, "15 migrations")
        check(con.execute("SELECT id, name FROM projects").fetchall() == [(PID, "Round trip")], "projects row")
        check(con.execute("SELECT name FROM scenes").fetchall() == [("Intro",)], "scene row")
        check(con.execute("SELECT COUNT(*) FROM scene_timeline_segments").fetchone()[0] == len(segments),
              "segment rows")
    con.close()

    # Reopened: the same project, and nothing printed but the snapshot.
    code, out, err = run(["--open-project", folder, "--snapshot"])
    check(code == 0, "reopen: " + err)
    check(len(out) == 1, "only the snapshot is printed: " + "\n".join(out))
    reopened = project_of(out[-1])
    check(reopened == created, "reopened project equals the saved one:\n%s\n%s" %
          (json.dumps(reopened, sort_keys=True), json.dumps(created, sort_keys=True)))
    check(json.loads(out[-1])["root"]["app"]["active_screen"] == {"kind": "Project", "id": PID},
          "the opened project is on the active screen")

    # Saved again unchanged, then opened once more: still equal.
    code, out, err = run(["--open-project", folder, "--save-project", folder, "--snapshot"])
    check(code == 0 and project_of(out[-1]) == created, "a second save keeps the project: " + err)

    # Another project is never saved over this one.
    other = dict(project, id="5b0c7a52-0000-4000-8000-00000000ffff", name="Other")
    code, out, err = run(["--save-project", folder], [command("project.create", project=other)])
    check(code == 1 and "another project" in err, "saving another project over it is refused: " + err)
    code, out, err = run(["--open-project", folder, "--snapshot"])
    check(code == 0 and project_of(out[-1]) == created, "the refused save changed nothing")

    # Nothing to save, a damaged file, a missing value.
    code, out, err = run(["--save-project", os.path.join(work, "none")])
    check(code == 1 and "No project to save" in err, "no project to save: " + err)
    damaged = os.path.join(work, "damaged")
    os.makedirs(damaged)
    with open(os.path.join(damaged, "project.dvproj"), "w") as f:
        f.write("this is not a database, only some text that is long enough to be read as a header")
    code, out, err = run(["--open-project", damaged])
    check(code == 1 and err.startswith("dravel-store-replay: Failed to open"), "a damaged file: " + err)
    code, out, err = run(["--open-project"])
    check(code == 2, "--open-project without a folder is refused")
finally:
    shutil.rmtree(work)

sys.exit(1 if failures else 0)

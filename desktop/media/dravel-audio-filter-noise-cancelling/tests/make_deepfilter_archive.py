#!/usr/bin/env python3
"""Writes a small DeepFilterNet archive for tests: three graphs with the
input and output names and shapes the denoiser expects, whose outputs are
chosen so results are predictable, and an INI configuration.

The encoder carries a one-value streaming state (state_in -> state_out,
counting frames) and reports lsnr = lsnr + frame * lsnr_step. The ERB decoder
gives a constant gain; the DF decoder gives coefficients that pick one tap
(or zeros with --tap -1). --width W adds a dense stack of that width to the
encoder so the graph has the cost of a real model (benchmarks)."""
import argparse, io, tarfile
import numpy as np
import onnx
from onnx import helper, TensorProto, numpy_helper

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--lsnr", type=float, default=10.0)
p.add_argument("--lsnr-step", type=float, default=0.0)
p.add_argument("--gain", type=float, default=1.0)
p.add_argument("--tap", type=int, default=2)
p.add_argument("--width", type=int, default=0)
p.add_argument("--config", action="append", default=[], help="section.key=value (empty value removes the key)")
p.add_argument("--skip", action="append", default=[], help="entry to leave out")
p.add_argument("--extra", action="append", default=[], help="extra entry name")
p.add_argument("--rename-input", default="", help="enc input to rename, old=new")
p.add_argument("--reverse", action="store_true", help="write the entries in reverse order")
a = p.parse_args()

cfg = {
    "df": {"sr": "48000", "hop_size": "480", "fft_size": "960", "min_nb_erb_freqs": "2", "nb_erb": "32",
           "nb_df": "96", "df_order": "5", "df_lookahead": "2", "norm_alpha": "0.99"},
    "deepfilternet": {"conv_lookahead": "2", "conv_ch": "16"},
    "train": {"model": "deepfilternet3"},
}
for item in a.config:
    k, v = item.split("=", 1)
    sec, key = k.split(".", 1)
    cfg.setdefault(sec, {})
    if v == "":
        cfg[sec].pop(key, None)
    else:
        cfg[sec][key] = v

def num(text, default):
    # Malformed values go into the configuration as they are; the graphs
    # are then built with the default.
    try:
        return int(text)
    except (TypeError, ValueError):
        return default

df = cfg["df"]; net = cfg["deepfilternet"]
nb_erb = num(df.get("nb_erb"), 32); nb_df = num(df.get("nb_df"), 96)
order = num(df.get("df_order", net.get("df_order")), 5); ch = num(net.get("conv_ch"), 16)
E = nb_erb * ch // 4
S = "S"

def const(name, arr):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(arr, dtype=np.float32), name + "_v"))

def vi(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)

def model(nodes, inputs, outputs, inits=()):
    g = helper.make_graph(nodes, "g", inputs, outputs, initializer=list(inits))
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m.SerializeToString()

enc_in0 = "feat_erb"
if a.rename_input:
    old, new = a.rename_input.split("=")
    enc_in0 = new if old == "feat_erb" else enc_in0
nodes = [
    const("e0", np.zeros((1, ch, 1, nb_erb))), const("e1", np.zeros((1, ch, 1, nb_erb // 2))),
    const("e2", np.zeros((1, ch, 1, nb_erb // 4))), const("e3", np.zeros((1, ch, 1, nb_erb // 4))),
    const("c0", np.zeros((1, ch, 1, nb_df))),
    const("one", np.ones((1,))), const("step", np.full((1,), a.lsnr_step)), const("base", np.full((1, 1, 1), a.lsnr)),
    helper.make_node("Add", ["state_in", "one"], ["state_out"]),
    helper.make_node("Mul", ["state_in", "step"], ["scaled"]),
    helper.make_node("Add", ["base", "scaled"], ["lsnr"]),
]
inits = []
if a.width > 0:
    rng = np.random.default_rng(1)
    nodes.append(helper.make_node("Flatten", [enc_in0], ["flat"], axis=1))
    x, width_in = "flat", nb_erb
    for i in range(4):
        w = numpy_helper.from_array((rng.standard_normal((width_in, a.width)) * 0.01).astype(np.float32), f"w{i}")
        inits.append(w)
        nodes.append(helper.make_node("MatMul", [x, f"w{i}"], [f"h{i}"]))
        nodes.append(helper.make_node("Tanh", [f"h{i}"], [f"t{i}"]))
        x, width_in = f"t{i}", a.width
    wout = numpy_helper.from_array((rng.standard_normal((width_in, E)) * 0.01).astype(np.float32), "wout")
    inits.append(wout)
    nodes.append(helper.make_node("MatMul", [x, "wout"], ["embflat"]))
    nodes.append(const("embshape", np.array([1, 1, E])))
    nodes[-1] = helper.make_node("Constant", [], ["embshape"], value=numpy_helper.from_array(np.array([1, 1, E], dtype=np.int64), "es"))
    nodes.append(helper.make_node("Reshape", ["embflat", "embshape"], ["emb"]))
else:
    nodes.append(const("emb", np.zeros((1, 1, E))))
enc = model(nodes,
            [vi(enc_in0, [1, 1, S, nb_erb]), vi("feat_spec", [1, 2, S, nb_df]), vi("state_in", [1])],
            [vi(n, None) for n in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr", "state_out"]], inits)

erb = model([const("m", np.full((1, 1, 1, nb_erb), a.gain))],
            [vi("emb", [1, S, E]), vi("e3", [1, ch, S, nb_erb // 4]), vi("e2", [1, ch, S, nb_erb // 4]),
             vi("e1", [1, ch, S, nb_erb // 2]), vi("e0", [1, ch, S, nb_erb])],
            [vi("m", None)])

coefs = np.zeros((1, 1, nb_df, order * 2), dtype=np.float32)
if a.tap >= 0:
    coefs[0, 0, :, a.tap * 2] = 1.0
dfd = model([const("coefs", coefs)], [vi("emb", [1, S, E]), vi("c0", [1, ch, S, nb_df])], [vi("coefs", None)])

ini = "".join(f"[{sec}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) for sec, keys in cfg.items())
entries = [("enc.onnx", enc), ("erb_dec.onnx", erb), ("df_dec.onnx", dfd), ("config.ini", ini.encode()),
           ("version.txt", b"test-model-1\n")]
entries += [(n, b"x") for n in a.extra]
entries = [e for e in entries if e[0] not in a.skip]
if a.reverse:
    entries.reverse()
with tarfile.open(a.out, "w:gz") as t:
    for name, data in entries:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))

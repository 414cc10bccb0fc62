#!/usr/bin/python3
"""Writes a tiny whisper model in ggml form, for tests and benchmarks.

    make_tiny_model.py OUT [--width N] [--heads N] [--layers N] [--segment-ms N] [--seed N]

It keeps what whisper.cpp fixes by convention and does not read from the file:
  * 80 mel bands over 201 FFT bins, and 1500 audio positions (30 s windows);
  * the English-only vocabulary size 51864: the special tokens sit at fixed
    ids from 50256 (end of text) to 50363 (the 0.00 s timestamp), and the 1500
    timestamp tokens follow, so the logits must cover all of them. The file
    lists only a few dozen words (" " among them: whisper.cpp looks it up);
    whisper.cpp names the rest itself;
  * a head count that divides the width, and never 2 text layers (whisper.cpp
    takes such a model for a distilled one and turns timestamps off).

The encoder and the attention weights are random. The decoder's output is
made predictable so tests can check what comes out: its attention writes
almost nothing into the residual stream, and its MLP maps each token of a
chain to the next one, so from the start-of-transcript token it says
    <|0.00|> " hel" "lo" " wor" "ld" <|segment|> <|endoftext|>
with confident logits (no temperature fallback), whatever the audio. whisper
then moves its window by the segment's length, so a run yields one "hello
world" segment per --segment-ms of audio.
"""

import argparse
import struct

import numpy as np

N_VOCAB = 51864          # English-only: is_multilingual() is n_vocab >= 51865
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
N_FFT_BINS = 201
TOKEN_EOT = 50256
FTYPE_F16 = 1

WORDS = ["!", " ", "\"", "#", ".", ",", "?", " the", " a", " and", " to", " of", " is", " it", " in",
         " that", " you", " this", " was", " for", " on", " with", " as", " are", " be", " at",
         " one", " have", " from", " or", " by", " but", " not", " what", " all", " we", " when",
         " your", " can", " said", " there", " each", " which", " she", " do", " how", " their",
         " if", " will", " up", " about", " out", " many", " then", " them", " these", " so",
         " some", " her", " would", " make", " like", " him", " into", " time", " has", " look",
         " two", " more", " write", " go", " see", " number", " no", " way", " could", " people",
         " hel", "lo", " wor", "ld", " voice", " clear", " noise", " quick", " brown", " fox",
         " jumps", " over", " lazy", " dog", " speech", " word", " test"]


def mel_filters(rng):
    """Triangular filters spread over the bins (the values only shape the input)."""
    f = np.zeros((N_MELS, N_FFT_BINS), dtype=np.float32)
    centres = np.linspace(1, N_FFT_BINS - 2, N_MELS + 2)
    for m in range(N_MELS):
        lo, c, hi = centres[m], centres[m + 1], centres[m + 2]
        for k in range(N_FFT_BINS):
            if lo <= k <= c and c > lo:
                f[m, k] = (k - lo) / (c - lo)
            elif c < k <= hi and hi > c:
                f[m, k] = (hi - k) / (hi - c)
    return f * 0.02


class Writer:
    def __init__(self, out):
        self.out = out

    def i32(self, *values):
        self.out.write(struct.pack("<" + "i" * len(values), *values))

    def tensor(self, name, data, half):
        data = np.ascontiguousarray(data, dtype=np.float16 if half else np.float32)
        raw = name.encode()
        self.i32(data.ndim, len(raw), 1 if half else 0)
        self.i32(*reversed(data.shape))  # ggml lists the fastest dimension first
        self.out.write(raw)
        self.out.write(data.tobytes())


TOKEN_SOT = 50257
TOKEN_BEG = 50363        # the 0.00 s timestamp; timestamp k (20 ms steps) is TOKEN_BEG + k
CHAIN_WORDS = [" hel", "lo", " wor", "ld"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=64)
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--layers", type=int, default=1)
    ap.add_argument("--segment-ms", type=int, default=800)
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()
    n = a.width
    if n % a.heads:
        raise SystemExit("the head count must divide the width")
    if a.layers == 2:
        raise SystemExit("2 text layers make whisper.cpp turn timestamps off")
    if n < 32:
        raise SystemExit("the width must be at least 32")
    if a.segment_ms % 20 or not 20 <= a.segment_ms <= 29980:
        raise SystemExit("the segment length must be a multiple of 20 ms below 30 s")
    rng = np.random.default_rng(a.seed)

    chain = [TOKEN_SOT, TOKEN_BEG] + [WORDS.index(w) for w in CHAIN_WORDS] + \
            [TOKEN_BEG + a.segment_ms // 20, TOKEN_EOT]
    code_in, code_out, strength = 0, 16, 4.0  # dims holding each chain token's own and successor codes

    def rand(*shape, scale=None):
        s = scale if scale is not None else 1.0 / np.sqrt(shape[-1])
        return rng.standard_normal(shape).astype(np.float32) * s

    def ones(k):
        return np.ones(k, dtype=np.float32)

    def zeros(*shape):
        return np.zeros(shape, dtype=np.float32)

    with open(a.out, "wb") as out:
        w = Writer(out)
        w.i32(0x67676D6C)  # "ggml"
        w.i32(N_VOCAB, N_AUDIO_CTX, n, a.heads, a.layers, N_TEXT_CTX, n, a.heads, a.layers, N_MELS, FTYPE_F16)
        w.i32(N_MELS, N_FFT_BINS)
        out.write(mel_filters(rng).tobytes())
        w.i32(len(WORDS))
        for word in WORDS:
            raw = word.encode()
            w.i32(len(raw))
            out.write(raw)

        def block(prefix, decoder):
            parts = ["attn"] + (["cross_attn"] if decoder else [])
            for p in parts:
                w.tensor(f"{prefix}.{p}_ln.weight", ones(n), False)
                w.tensor(f"{prefix}.{p}_ln.bias", zeros(n), False)
                w.tensor(f"{prefix}.{p}.query.weight", rand(n, n), True)
                w.tensor(f"{prefix}.{p}.query.bias", zeros(n), False)
                w.tensor(f"{prefix}.{p}.key.weight", rand(n, n), True)
                w.tensor(f"{prefix}.{p}.value.weight", rand(n, n), True)
                w.tensor(f"{prefix}.{p}.value.bias", zeros(n), False)
                # The decoder's attention stays quiet so the chain below decides.
                w.tensor(f"{prefix}.{p}.out.weight", rand(n, n, scale=0.01 if decoder else None), True)
                w.tensor(f"{prefix}.{p}.out.bias", zeros(n), False)
            w.tensor(f"{prefix}.mlp_ln.weight", ones(n), False)
            w.tensor(f"{prefix}.mlp_ln.bias", zeros(n), False)
            if decoder:
                # Hidden unit k fires on chain token k's own code and writes
                # the code of token k + 1.
                w0, b0, w2 = zeros(4 * n, n), np.full(4 * n, -10.0, np.float32), zeros(n, 4 * n)
                for k in range(len(chain) - 1):
                    w0[k, code_in + k] = 1.0
                    b0[k] = -2.0
                    w2[code_out + k + 1, k] = 11.0
            else:
                w0, b0, w2 = rand(4 * n, n), zeros(4 * n), rand(n, 4 * n)
            w.tensor(f"{prefix}.mlp.0.weight", w0, True)
            w.tensor(f"{prefix}.mlp.0.bias", b0, False)
            w.tensor(f"{prefix}.mlp.2.weight", w2, True)
            w.tensor(f"{prefix}.mlp.2.bias", zeros(n), False)

        pos = np.arange(N_AUDIO_CTX)[:, None] / (10000 ** (np.arange(n)[None, :] / n))
        w.tensor("encoder.positional_embedding", np.where(np.arange(n) % 2 == 0, np.sin(pos), np.cos(pos)), False)
        w.tensor("encoder.conv1.weight", rand(n, N_MELS, 3, scale=0.1), True)
        w.tensor("encoder.conv1.bias", zeros(n, 1), False)
        w.tensor("encoder.conv2.weight", rand(n, n, 3, scale=0.1), True)
        w.tensor("encoder.conv2.bias", zeros(n, 1), False)
        for i in range(a.layers):
            block(f"encoder.blocks.{i}", False)
        w.tensor("encoder.ln_post.weight", ones(n), False)
        w.tensor("encoder.ln_post.bias", zeros(n), False)

        w.tensor("decoder.positional_embedding", rand(N_TEXT_CTX, n, scale=0.1), False)
        # Listed words and special tokens get small random embeddings, the
        # ids in between none; chain tokens carry their own code and the code
        # their predecessor's MLP unit writes.
        embedding = zeros(N_VOCAB, n)
        embedding[: len(WORDS)] = rand(len(WORDS), n, scale=0.2)
        embedding[TOKEN_EOT:] = rand(N_VOCAB - TOKEN_EOT, n, scale=0.2)
        for k, token in enumerate(chain):
            embedding[token] = 0.0
            embedding[token, code_in + k] = strength
            embedding[token, code_out + k] = strength
        w.tensor("decoder.token_embedding.weight", embedding, True)
        for i in range(a.layers):
            block(f"decoder.blocks.{i}", True)
        w.tensor("decoder.ln.weight", ones(n), False)
        w.tensor("decoder.ln.bias", zeros(n), False)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a deterministic high-cardinality text corpus for the benchmark.

    make_zipf.py [options] OUTPUT SIZE

OUTPUT is a file name, or '-' for standard output. SIZE is a byte count with
an optional K, M or G suffix (powers of 1000: 200M is 200,000,000 bytes); the
file ends at the last line end that fits in SIZE. Python 3 standard library
only; the same arguments give the same bytes on every machine.

What the text holds:
  * a vocabulary of N distinct words (--vocabulary), drawn with Zipf
    frequencies (--zipf, the exponent s: rank r is drawn in proportion to
    1 / r^s), frequent words short and rare ones long; besides the Zipf
    draws, every word of the vocabulary is placed once in the text (at a
    regular stride, in shuffled order), so that when SIZE leaves room for
    them (about 30 bytes per word is plenty) the file holds exactly N distinct
    words as lexitally counts them;
  * words in several scripts: Latin (some with accents), Cyrillic, Greek,
    CJK ideographs, and characters beyond U+FFFF (bold mathematical letters
    from U+1D400, emoji);
  * variants that make case and punctuation matter: a capitalised or upper
    case form, a trailing . ; : ? or !, each a word of its own;
  * pieces that are not words: a word with a trailing comma (about 3% of the
    tokens), two words joined by a comma or by a tab, which a counter must
    drop; a no-break space after a word, which it must trim;
  * CR LF line ends, lines of 0 to 20 words (an empty line now and then),
    about one line in a hundred indented with a tab, and a double space (an
    empty piece) every thousand tokens or so.

The defaults (200M, 2,000,000 words, exponent 1.0, seed 20261221) make the
benchmark's zipf200M corpus.
"""

import argparse
import itertools
import multiprocessing
import os
import random
import sys

ONSETS = ["", "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r",
          "s", "t", "v", "w", "y", "z", "ch", "sh", "th", "st", "tr", "br", "pl",
          "gr", "qu", "wh"]
VOWELS = ["a", "e", "i", "o", "u", "ai", "ea", "ou", "ee", "y"]
CODAS = ["", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "th", "ck"]
ACCENTS = {"a": "àâäåá", "e": "éèêë", "i": "îïí", "o": "ôöøó", "u": "ûüùú",
           "y": "ÿý", "n": "ñ", "c": "ç", "s": "ß"}
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщыэюя"
GREEK = "αβγδεζηθικλμνξοπρστυφχψω"
MATH_BOLD = "".join(chr(c) for c in range(0x1D400, 0x1D434))  # 𝐀..𝐳
EMOJI = "".join(chr(c) for c in range(0x1F600, 0x1F650))
NBSP = "\u00a0"
# (mark, share of the words that get the variant, how much rarer it is)
VARIANTS = [(".", 0.20, 6), (";", 0.05, 12), (":", 0.03, 14), ("?", 0.01, 20),
            ("!", 0.01, 25)]

CHUNK_TOKENS = 1 << 20
# Words per line: an empty line (a paragraph break) now and then, else 1 to 20.
LINE_LENGTHS = range(21)
LINE_LENGTH_WEIGHTS = [0.8] + [1.0] * 20


def parse_size(text):
    text = text.strip().upper().rstrip("B")
    scale = 1
    if text and text[-1] in "KMG":
        scale = {"K": 10**3, "M": 10**6, "G": 10**9}[text[-1]]
        text = text[:-1]
    try:
        value = int(float(text) * scale)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError("the size must be positive")
    return value


def positive_int(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("must be positive")
    return value


def script_word(rng, latin, syllables):
    """A word of about the given length in one of the scripts, mostly Latin."""
    roll = rng.random()
    if roll < 0.86:
        return latin
    if roll < 0.91:
        spots = [i for i, ch in enumerate(latin) if ch in ACCENTS]
        if not spots:
            return latin + "é"
        i = rng.choice(spots)
        return latin[:i] + rng.choice(ACCENTS[latin[i]]) + latin[i + 1:]
    if roll < 0.94:
        return "".join(rng.choices(CYRILLIC, k=1 + 2 * syllables + rng.randrange(3)))
    if roll < 0.965:
        return "".join(rng.choices(GREEK, k=1 + 2 * syllables + rng.randrange(3)))
    if roll < 0.985:
        return "".join(chr(rng.randrange(0x4E00, 0xA000))
                       for _ in range(syllables + rng.randrange(2)))
    if roll < 0.9925:
        return "".join(rng.choices(MATH_BOLD, k=1 + 2 * syllables + rng.randrange(3)))
    return latin + rng.choice(EMOJI)


def vocabulary(seed, words_wanted, exponent):
    """The entries and their Zipf weights, and the distinct words among them.

    Base words take ranks 1, 2, 3, ...; a variant of the base word of rank r
    weighs as rank r * factor. Variants that are words count towards
    words_wanted; entries with a comma or an inner tab, or a trailing no-break
    space, add no distinct word. Built a batch of base words at a time, so
    that most of the random draws are made in bulk."""
    rng = random.Random(f"make_zipf {seed} vocabulary")
    syllables = [o + v + c for o in ONSETS for v in VOWELS for c in CODAS]
    seen = set()
    entries = []
    weights = []
    words = []
    rank = 0
    batch = 1 << 16
    while len(words) < words_wanted:
        offsets = rng.choices(range(6), k=batch)
        lengths = [1 + max(0, r.bit_length() - 6 + o) // 6
                   for r, o in zip(range(rank + 1, rank + batch + 1), offsets)]
        drawn = rng.choices(syllables, k=sum(lengths))
        rolls = iter([rng.random() for _ in range(8 * batch)])
        position = 0
        for length in lengths:
            latin = "".join(drawn[position:position + length])
            position += length
            base = script_word(rng, latin, length)
            if base in seen:
                continue
            rank += 1
            candidates = [(base, 1, True)]
            roll = next(rolls)
            if roll < 0.15:
                candidates.append((base[:1].upper() + base[1:], 8, True))
            elif roll < 0.16:
                candidates.append((base.upper(), 50, True))
            for mark, share, factor in VARIANTS:
                if next(rolls) < share:
                    candidates.append((base + mark, factor, True))
            if next(rolls) < 0.2:
                candidates.append((base + ",", 5, False))
            roll = next(rolls)
            if rank > 1000 and roll < 0.004:
                if roll < 0.002:
                    other = words[int(roll * 500_000)]
                    candidates.append((base + "\t" + other, 20, False))
                elif roll < 0.003:
                    other = words[int((roll - 0.002) * 1_000_000)]
                    candidates.append((other + "," + base, 20, False))
                else:
                    candidates.append((base + NBSP, 20, False))
            for entry, factor, is_word in candidates:
                if is_word:
                    if entry in seen or len(words) == words_wanted:
                        continue
                    seen.add(entry)
                    words.append(entry)
                entries.append(entry)
                weights.append((rank * factor) ** -exponent)
            if len(words) == words_wanted:
                break
    return entries, weights, words


# What the chunk workers read; set before they are forked.
SHARED = {}


def chunk_text(index):
    """The bytes of chunk `index` (CHUNK_TOKENS tokens on CR LF lines), how
    many words of the shuffled list they hold, and how many of the bytes it
    takes to hold them all. Each chunk has a random generator of its own, so
    the output does not depend on how many processes make the chunks."""
    entries, cumulative, pending, stride, seed = (
        SHARED[key] for key in ("entries", "cumulative", "pending", "stride", "seed"))
    rng = random.Random(f"make_zipf {seed} chunk {index}")
    tokens = rng.choices(entries, cum_weights=cumulative, k=CHUNK_TOKENS)
    first = rng.randrange(997)
    tokens[first::997] = [""] * len(range(first, CHUNK_TOKENS, 997))
    slots = len(range(0, CHUNK_TOKENS, stride))
    fill = pending[index * slots:(index + 1) * slots]
    tokens[0:len(fill) * stride:stride] = fill
    last_listed = (len(fill) - 1) * stride
    lengths = iter(rng.choices(LINE_LENGTHS, weights=LINE_LENGTH_WEIGHTS,
                              k=CHUNK_TOKENS // 4))
    lines = []
    lines_to_last_listed = 0
    position = 0
    while position < CHUNK_TOKENS:
        count = next(lengths)
        line = " ".join(tokens[position:position + count])
        lines.append("\t" + line if len(lines) % 101 == 7 else line)
        position += count
        if fill and not lines_to_last_listed and position > last_listed:
            lines_to_last_listed = len(lines)
    lines.append("")
    # Joined in two parts, to know where the line of the last listed word ends.
    head = "\r\n".join(lines[:lines_to_last_listed]).encode("utf-8")
    tail = "\r\n".join(lines[lines_to_last_listed:]).encode("utf-8")
    separator = b"\r\n" if lines_to_last_listed else b""
    return head + separator + tail, len(fill), len(head)


def generate(out, size, words_wanted, exponent, seed, jobs):
    entries, weights, words = vocabulary(seed, words_wanted, exponent)
    cumulative = list(itertools.accumulate(weights))
    # Bytes per token, separator included: of a Zipf draw, and of a word of
    # the shuffled list that makes every word occur.
    drawn_mean = sum(w * (len(e.encode()) + 1) for w, e in zip(weights, entries)) / cumulative[-1]
    listed_mean = sum(len(word.encode()) + 1 for word in words) / len(words)
    # Every stride-th token is the next listed word; the stride is chosen so
    # that the list runs out at about 95% of SIZE.
    tokens_total = (0.95 * size - len(words) * listed_mean) / drawn_mean + len(words)
    stride = max(1, int(tokens_total / len(words)))
    pending = words[:]
    random.Random(f"make_zipf {seed} order").shuffle(pending)
    SHARED.update(entries=entries, cumulative=cumulative, pending=pending, stride=stride,
                  seed=seed)

    written = 0
    placed = 0

    def take(chunks):
        nonlocal written, placed
        for data, listed, listed_end in chunks:
            room = size - written
            cut = len(data) >= room
            if cut:
                data = data[:data.rfind(b"\n", 0, room) + 1]
            out.write(data)
            written += len(data)
            if len(data) >= listed_end:
                placed += listed
            if cut:
                return

    if jobs <= 1 or "fork" not in multiprocessing.get_all_start_methods():
        take(map(chunk_text, itertools.count()))
    else:
        with multiprocessing.get_context("fork").Pool(jobs) as pool:
            take(pool.imap(chunk_text, itertools.count(), chunksize=1))
            pool.terminate()
    return written, len(words), placed


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="file to write, '-' for standard output")
    parser.add_argument("size", type=parse_size, help="size, e.g. 200M (powers of 1000)")
    parser.add_argument("--vocabulary", type=positive_int, default=2_000_000, metavar="N",
                        help="distinct words in the vocabulary (default 2000000)")
    parser.add_argument("--zipf", type=float, default=1.0, metavar="S",
                        help="Zipf exponent: rank r drawn in proportion to 1/r^S (default 1.0)")
    parser.add_argument("--seed", type=int, default=20261221,
                        help="seed of the random generator (default 20261221)")
    parser.add_argument("--jobs", type=positive_int, default=min(8, len(os.sched_getaffinity(0))),
                        help="processes that make the text (default: the cores, at most 8);"
                        " the output is the same for any number")
    args = parser.parse_args()
    arguments = (args.size, args.vocabulary, args.zipf, args.seed, args.jobs)
    if args.output == "-":
        result = generate(sys.stdout.buffer, *arguments)
    else:
        with open(args.output, "wb") as out:
            result = generate(out, *arguments)
    written, words, placed = result
    if placed == words:
        print(f"make_zipf.py: {written} bytes, all {words} words of the vocabulary in it",
              file=sys.stderr)
    else:
        # The last chunk was cut at SIZE: which of its listed words it kept
        # is not known here.
        print(f"make_zipf.py: {written} bytes; {placed} of the {words} words of the vocabulary"
              " are in it for certain, the others only if drawn or before the cut", file=sys.stderr)


if __name__ == "__main__":
    main()

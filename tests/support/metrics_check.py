#!/usr/bin/env python3
"""Reads a zonarium metrics file the way its consumers do.

usage: metrics_check.py FILE [URL]

FILE is parsed by prometheus_client's parser of the text format; every
metric zonarium writes must be there once, with its # HELP and # TYPE lines
and the type it is documented with. With URL (node_exporter's /metrics,
its textfile collector reading FILE's directory), the scrape must report
node_textfile_scrape_error 0 and carry every sample of FILE with the same
value. Prints FILE's samples, one "NAME{LABELS} VALUE" line each, sorted;
exits 1 after saying what is wrong.
"""
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

# Family names as the parser gives them: a counter's without its _total.
EXPECTED = {
    "zonarium_last_success_timestamp_seconds": "gauge",
    "zonarium_last_attempt_timestamp_seconds": "gauge",
    "zonarium_zones": "gauge",
    "zonarium_record_sets": "gauge",
    "zonarium_left_out": "counter",
    "zonarium_regenerations": "counter",
    "zonarium_install_refused": "counter",
    "zonarium_connection_failures": "counter",
    "zonarium_command_failures": "counter",
    "zonarium_export_seconds": "gauge",
    "zonarium_change_to_command_seconds": "histogram",
    "zonarium_push_active": "gauge",
}
LABELS = {
    "zonarium_left_out_total": ("what", {"record", "set", "zone"}),
    "zonarium_install_refused_total": ("guard", {"shrink", "no_serial"}),
}


def fail(message):
    print("metrics_check: " + message, file=sys.stderr)
    sys.exit(1)


def sample_key(sample):
    labels = ",".join('%s="%s"' % kv for kv in sorted(sample.labels.items()))
    return sample.name + ("{" + labels + "}" if labels else "")


def samples_of(text, strict=True):
    """The families and samples of `text`; with `strict`, each given once
    (node_exporter's own go_* families share names once _total is cut)."""
    samples = {}
    families = {}
    for family in text_string_to_metric_families(text):
        if strict and family.name in families:
            fail("family %s given twice" % family.name)
        families[family.name] = family
        for s in family.samples:
            key = sample_key(s)
            if strict and key in samples:
                fail("sample %s given twice" % key)
            samples[key] = s.value
    return families, samples


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: metrics_check.py FILE [URL]")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    for name in EXPECTED:
        full = name + "_total" if EXPECTED[name] == "counter" else name
        for kind in ("HELP", "TYPE"):
            if not any(line.startswith("# %s %s " % (kind, full)) for line in text.splitlines()):
                fail("no # %s line for %s" % (kind, full))
    families, samples = samples_of(text)
    for name, kind in EXPECTED.items():
        if name not in families:
            fail("no family %s" % name)
        if families[name].type != kind:
            fail("%s is a %s, not a %s" % (name, families[name].type, kind))
        if not families[name].documentation:
            fail("%s has no help text" % name)
    extra = set(families) - set(EXPECTED)
    if extra:
        fail("unexpected families: %s" % ", ".join(sorted(extra)))
    for name, (label, values) in LABELS.items():
        seen = {s.labels.get(label) for f in families.values() for s in f.samples if s.name == name}
        if seen != values:
            fail("%s has %s=%s, not %s" % (name, label, sorted(seen), sorted(values)))
    buckets = [s for s in families["zonarium_change_to_command_seconds"].samples if s.name.endswith("_bucket")]
    counts = [s.value for s in buckets]
    if counts != sorted(counts) or buckets[-1].labels.get("le") != "+Inf":
        fail("the histogram's buckets do not grow up to +Inf")
    if len(sys.argv) == 3:
        with urllib.request.urlopen(sys.argv[2], timeout=10) as response:
            scraped = response.read().decode("utf-8")
        _, seen = samples_of(scraped, strict=False)
        if seen.get("node_textfile_scrape_error") != 0:
            fail("node_textfile_scrape_error is %s" % seen.get("node_textfile_scrape_error"))
        for key, value in samples.items():
            if key not in seen:
                fail("the scrape lacks %s" % key)
            if seen[key] != value:
                fail("the scrape has %s %s, the file %s" % (key, seen[key], value))
    for key in sorted(samples):
        print("%s %s" % (key, repr(samples[key])))


main()

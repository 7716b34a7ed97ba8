"""The sniffer on real data sets written in many dialects (dialect_corpus.py)."""

from dialect_corpus import accuracy, failures, run_corpus, variants

# The bar the corpus must clear: files whose every field is read right.
REQUIRED_SHARE = 0.95


def test_corpus_covers_every_dialect_feature():
    cases = variants()
    for feature, values in [
        ("delimiter", {",", ";", "\t", "|"}),
        ("quoting", {"minimal", "all", "nonnumeric"}),
        ("quote", {'"', "'"}),
        ("line_end", {"\n", "\r\n"}),
        ("header", {True, False}),
        ("decimal", {".", ","}),
        ("encoding", {"utf-8", "utf-8-sig", "utf-16", "cp1252"}),
    ]:
        assert {getattr(v, feature) for v in cases} == values, feature


def test_sniffer_reads_at_least_95_percent_of_the_corpus_right(tmp_path):
    outcomes = run_corpus(str(tmp_path))
    shares = accuracy(outcomes)
    assert shares["whole files"] >= REQUIRED_SHARE, f"{shares}\n" + "\n".join(failures(outcomes))

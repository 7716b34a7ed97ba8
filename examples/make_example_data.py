"""Writes examples/data/example.csv, the small data set the demo profiles.

The output is fixed by the seed, so the committed file can be regenerated
byte for byte: python examples/make_example_data.py
"""

import csv
import datetime
import random
from pathlib import Path

ROWS = 3000
SEED = 20240601
FIRST_NAMES = ["Ada", "Bo", "Chen", "Dana", "Emil", "Farah", "Goran", "Hana", "Ivo", "Jun"]
LAST_NAMES = ["Berg", "Costa", "Dahl", "Eze", "Falk", "Gupta", "Holm", "Ito", "Jensen", "Kim"]
CITIES = ["Oslo", "Lima", "Kyoto", "Accra", "Quebec City", "Porto", "Perth"]
PLANS = ["free", "basic", "pro", "team"]
NOTES = [
    "called twice, no answer",
    "prefers email",
    "asked for invoice, then cancelled",
    "VIP",
]


def maybe_missing(rng: random.Random, value: str, share: float, marker: str = "") -> str:
    return marker if rng.random() < share else value


def make_rows(rng: random.Random) -> list[list[str]]:
    start = datetime.date(2021, 1, 1)
    rows = []
    for order_id in range(1, ROWS + 1):
        age = max(18, int(rng.gauss(41, 12)))
        income = max(8000.0, rng.gauss(52000, 15000))
        # Spending follows income closely, visits follow spending loosely.
        spend = max(0.0, income * 0.04 + rng.gauss(0, 180))
        visits = max(0, int(spend / 90 + rng.gauss(0, 4)))
        rows.append(
            [
                str(order_id),
                f"{rng.choice(FIRST_NAMES)} {rng.choice(LAST_NAMES)}",
                rng.choice(CITIES),
                (start + datetime.timedelta(days=rng.randrange(1000))).isoformat(),
                rng.choice(PLANS),
                maybe_missing(rng, str(age), 0.04),
                maybe_missing(rng, f"{income:.2f}", 0.07, "NA"),
                f"{spend:.2f}",
                str(visits),
                maybe_missing(rng, rng.choice(["true", "false"]), 0.05),
                maybe_missing(rng, f"{rng.uniform(1, 5):.1f}", 0.12, "N/A"),
                rng.choice(NOTES) if rng.random() < 0.15 else "",
                "EU",
            ]
        )
    return rows


def main() -> None:
    header = [
        "order_id",
        "customer",
        "city",
        "signup_date",
        "plan",
        "age",
        "income",
        "spend",
        "visits",
        "is_member",
        "rating",
        "notes",
        "region",
    ]
    out = Path(__file__).parent / "data" / "example.csv"
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(make_rows(random.Random(SEED)))
    print(f"wrote {ROWS} rows to {out}")


if __name__ == "__main__":
    main()

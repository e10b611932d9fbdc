"""Reads a CSV file written by vrktool with pandas and prints its data part
as JSON: a list of rows, each a list of cells (numbers, strings or null for
empty cells). Arguments: the file, the number of header rows to skip, the
decimal separator, the encoding and, optionally, "text" to keep every cell
as its text."""
import json
import sys

import pandas as pd


def cell(value):
    if pd.isna(value):
        return None
    if hasattr(value, "item"):
        return value.item()
    return value


def main():
    path, skip, decimal, encoding = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    text = len(sys.argv) > 5 and sys.argv[5] == "text"
    frame = pd.read_csv(path, sep=";", decimal=decimal, encoding=encoding, skiprows=skip, header=None,
                        keep_default_na=False, na_values=[""], dtype=str if text else None)
    rows = [[cell(v) for v in row] for row in frame.itertuples(index=False)]
    json.dump(rows, sys.stdout)


main()

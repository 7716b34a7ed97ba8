"""Checks an .xlsx workbook against quarn's limits before any reader opens it.

An .xlsx file is a zip archive of XML parts, and the reader (fastexcel, on
the Rust library calamine) trusts it: it inflates each part to its end
whatever size the archive declares, keeps every shared string in memory, and
lays the sheet out as one dense grid spanning the cells furthest apart, so a
few kilobytes can ask for gigabytes (two cells, A1 and XFD1048576, make a
grid of 17 billion cells) or abort the process when the allocation fails.

So every part is inflated here first, in a stream the way the reader will
inflate it (from the central directory's compressed size, to the end of the
deflate stream, never trusting the declared uncompressed size), and is
refused when it grows past `MAX_PART_BYTES` or more than `MAX_RATIO` times
its compressed size. While the bytes pass, the scan reads the sheet's
declared dimension and the cell references, which bound the grid the reader
would build, and counts the shared strings. Nothing but counters is kept.
"""

import re
import struct
import zipfile
import zlib
from collections.abc import Iterator
from dataclasses import dataclass
from typing import BinaryIO

# A sheet's grid holds one 32-byte cell per position: 100 million cells is
# about 3 GB while the sheet is read.
MAX_SHEET_CELLS = 100_000_000
MAX_SHARED_STRINGS = 16_000_000
MAX_PART_BYTES = 2 << 30
# Sheets compress about 4 to 30 times; zip bombs about 1000 times. Parts
# under RATIO_FLOOR bytes inflated are never refused for their ratio.
MAX_RATIO = 100
RATIO_FLOOR = 1 << 20

_READ_BYTES = 1 << 20
_LOCAL_HEADER = struct.Struct("<4s22xHH")
_LOCAL_SIGNATURE = b"PK\x03\x04"
_ENCRYPTED = 0x1

# Attribute values take either quote, with spaces around "=". The reader
# takes a reference only in the plain form (capital letters, then digits) and
# fails on any other; an attribute is always preceded by white space.
_CELL_OR_ROW_REF = re.compile(rb"""\sr\s*=\s*["']([A-Z]*)([0-9]+)["']""")
# Elements are counted by their opening tags, which may carry a namespace
# prefix (<x:c ...>) and end their name with any white space, ">" or "/".
_OPENING_TAG = r"<(?:[A-Za-z_][\w.-]*:)?({})[\s>/]"
_COUNTED_START = re.compile(_OPENING_TAG.format("c|row|si").encode())
_CELL_START = re.compile(_OPENING_TAG.format("c").encode())
_ROW_START = re.compile(_OPENING_TAG.format("row").encode())
_DIMENSION = re.compile(
    rb"""<(?:[A-Za-z_][\w.-]*:)?dimension\s+ref\s*=\s*["']"""
    rb"([A-Z]*)([0-9]*)(?::([A-Z]*)([0-9]*))?"
)


class WorkbookLimitError(ValueError):
    """The workbook is beyond what quarn reads, or is not a workbook at all."""


def _column_number(letters: bytes) -> int:
    number = 0
    for letter in letters:
        number = number * 26 + letter - ord("A") + 1
    return number


@dataclass
class _PartCounts:
    """What one scanned part holds, as far as the limits are concerned."""

    max_row: int = 0  # largest row number in a reference
    max_column: int = 0  # largest column number in a cell reference
    rows: int = 0  # row elements
    row_refs: int = 0  # row elements with their own number
    cells: int = 0  # cell elements
    cell_refs: int = 0  # cell elements with their own reference
    widest_row: int = 0  # most cell elements in one row, if some lack a reference
    shared_strings: int = 0
    declared_cells: int = 0

    def grid_cells(self) -> int:
        """An upper bound of the grid the reader builds from this part.

        A reference places its cell; a cell (or row) without one goes right
        after the one before it, so it can reach at most one position past
        the largest reference per element without one.
        """
        width = self.max_column
        if self.cells > self.cell_refs:
            width += self.widest_row
        height = self.max_row + (self.rows - self.row_refs)
        return width * height


def _scan(counts: _PartCounts, text: bytes) -> None:
    refs = _CELL_OR_ROW_REF.findall(text)
    if refs:
        letters, digits = zip(*refs, strict=True)
        counts.max_row = max(counts.max_row, max(map(int, digits)))
        row_refs = letters.count(b"")
        counts.row_refs += row_refs
        counts.cell_refs += len(letters) - row_refs
        # Longer letters are later columns; among equal lengths, later letters.
        widest = max(set(letters), key=lambda name: (len(name), name))
        counts.max_column = max(counts.max_column, _column_number(widest))
    elements = _COUNTED_START.findall(text)
    counts.rows += elements.count(b"row")
    counts.cells += elements.count(b"c")
    counts.shared_strings += elements.count(b"si")


def _widest_row(pieces: Iterator[bytes]) -> int:
    """The most cell elements in one row (cells without a reference are rare,
    so this second pass runs only for parts that have them)."""
    widest = 0
    open_row = 0  # cells of the row that a piece boundary cut
    for piece in pieces:
        parts = _ROW_START.split(piece)
        cells = [len(_CELL_START.findall(part)) for part in parts]
        open_row += cells[0]
        if len(parts) > 1:
            widest = max(widest, open_row, *cells[1:-1])
            open_row = cells[-1]
    return max(widest, open_row)


def _declared_cells(head: bytes) -> int:
    match = _DIMENSION.search(head)
    if match is None:
        return 0
    first_col, first_row, last_col, last_row = match.groups()
    if last_col is None:
        return 1
    rows = int(last_row or b"0") - int(first_row or b"0") + 1
    columns = _column_number(last_col) - _column_number(first_col) + 1
    return max(rows, 0) * max(columns, 0)


def _inflated(archive: BinaryIO, info: zipfile.ZipInfo, path: str) -> Iterator[bytes]:
    """The part's bytes as the reader will see them, in pieces of bounded size."""
    if info.flag_bits & _ENCRYPTED:
        raise WorkbookLimitError(f"[quarn] Excel workbook is encrypted: {path}")
    archive.seek(info.header_offset)
    signature, name_length, extra_length = _LOCAL_HEADER.unpack(
        archive.read(_LOCAL_HEADER.size).ljust(_LOCAL_HEADER.size, b"\0")
    )
    if signature != _LOCAL_SIGNATURE:
        raise WorkbookLimitError(f"[quarn] Excel workbook is a damaged zip archive: {path}")
    archive.seek(info.header_offset + _LOCAL_HEADER.size + name_length + extra_length)
    remaining = info.compress_size
    if info.compress_type == zipfile.ZIP_STORED:
        while remaining > 0:
            raw = archive.read(min(_READ_BYTES, remaining))
            if not raw:
                return
            remaining -= len(raw)
            yield raw
        return
    if info.compress_type != zipfile.ZIP_DEFLATED:
        raise WorkbookLimitError(
            f"[quarn] Excel workbook uses a compression other than deflate "
            f"({info.filename}): {path}"
        )
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    while remaining > 0 and not inflater.eof:
        raw = archive.read(min(_READ_BYTES, remaining))
        if not raw:
            return
        remaining -= len(raw)
        try:
            piece = inflater.decompress(raw, _READ_BYTES)
            yield piece
            while inflater.unconsumed_tail and not inflater.eof:
                yield inflater.decompress(inflater.unconsumed_tail, _READ_BYTES)
        except zlib.error:
            raise WorkbookLimitError(
                f"[quarn] Excel workbook is a damaged zip archive ({info.filename}): {path}"
            ) from None


def _within_limits(pieces: Iterator[bytes], info: zipfile.ZipInfo, path: str) -> Iterator[bytes]:
    """`pieces`, stopped with an error once they add up past a limit."""
    size = 0
    ratio_limit = max(RATIO_FLOOR, MAX_RATIO * info.compress_size)
    for piece in pieces:
        size += len(piece)
        if size > MAX_PART_BYTES:
            raise WorkbookLimitError(
                f"[quarn] Excel workbook part {info.filename} inflates to more than "
                f"{MAX_PART_BYTES >> 20} MB: {path}"
            )
        if size > ratio_limit:
            raise WorkbookLimitError(
                f"[quarn] Excel workbook part {info.filename} inflates more than {MAX_RATIO} "
                f"times its compressed size (a zip bomb?): {path}"
            )
        yield piece


def _check_part(archive: BinaryIO, info: zipfile.ZipInfo, path: str) -> _PartCounts:
    counts = _PartCounts()
    pieces = _within_limits(_inflated(archive, info, path), info, path)
    for index, text in enumerate(_whole_elements(pieces)):
        if index == 0:
            counts.declared_cells = _declared_cells(text[:65536])
        _scan(counts, text)
    if counts.cells > counts.cell_refs:
        counts.widest_row = _widest_row(_whole_elements(_inflated(archive, info, path)))
    return counts


def _whole_elements(pieces: Iterator[bytes]) -> Iterator[bytes]:
    """`pieces` cut after their last ">", so no element is split between two."""
    carry = b""
    for piece in pieces:
        text = carry + piece
        cut = text.rfind(b">") + 1
        if cut == 0 and len(text) > _READ_BYTES:
            cut = len(text)  # no markup at all: nothing to wait for
        yield text[:cut]
        carry = text[cut:]
    if carry:
        yield carry


def check_workbook(archive: BinaryIO, path: str) -> None:
    """Raises WorkbookLimitError if the .xlsx `archive` is beyond the limits.

    `path` names the file in the errors.
    """
    try:
        with zipfile.ZipFile(archive) as workbook:
            parts = workbook.infolist()
            names = [info.filename for info in parts]
            if len(set(names)) != len(names):
                # Readers disagree on which of two same-named parts counts.
                raise WorkbookLimitError(
                    f"[quarn] Excel workbook holds two parts with the same name: {path}"
                )
            # The reader reads XML parts only (images, say, it leaves alone).
            for info in parts:
                if not info.filename.lower().endswith((".xml", ".rels")):
                    continue
                counts = _check_part(archive, info, path)
                _check_counts(counts, info.filename, path)
    except zipfile.BadZipFile:
        raise WorkbookLimitError(
            f"[quarn] Not an Excel .xlsx workbook (not a zip archive): {path}"
        ) from None


def _check_counts(counts: _PartCounts, part: str, path: str) -> None:
    if counts.declared_cells > MAX_SHEET_CELLS:
        raise WorkbookLimitError(
            f"[quarn] Excel sheet {part} declares {counts.declared_cells:,} cells, more than "
            f"the {MAX_SHEET_CELLS:,} quarn reads: {path}"
        )
    if counts.grid_cells() > MAX_SHEET_CELLS:
        raise WorkbookLimitError(
            f"[quarn] Excel sheet {part} spans {counts.grid_cells():,} cells, more than "
            f"the {MAX_SHEET_CELLS:,} quarn reads: {path}"
        )
    if counts.shared_strings > MAX_SHARED_STRINGS:
        raise WorkbookLimitError(
            f"[quarn] Excel workbook holds more than {MAX_SHARED_STRINGS:,} shared strings: {path}"
        )

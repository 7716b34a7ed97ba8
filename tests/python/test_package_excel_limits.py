"""Hostile .xlsx files are refused before the reader sees them, quickly and in
little memory; ordinary ones are read. Every workbook is built here, small."""

import re
import struct
import zipfile
import zlib

import pytest

import quarn
from quarn import workbook_limits
from quarn.workbook_limits import WorkbookLimitError

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PARTS = {
    "[Content_Types].xml": (
        '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
        'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
        'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/'
        'sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
        'worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>'
    ),
    "_rels/.rels": (
        f'<?xml version="1.0"?><Relationships xmlns="{RELATIONSHIPS}"><Relationship Id="rId1" '
        f'Type="{OFFICE}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
    ),
    "xl/workbook.xml": (
        f'<?xml version="1.0"?><workbook xmlns="{MAIN}" xmlns:r="{OFFICE}"><sheets>'
        '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
    ),
    "xl/_rels/workbook.xml.rels": (
        f'<?xml version="1.0"?><Relationships xmlns="{RELATIONSHIPS}"><Relationship Id="rId1" '
        f'Type="{OFFICE}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
        f'Type="{OFFICE}/sharedStrings" Target="sharedStrings.xml"/></Relationships>'
    ),
}
HEADER_ROW = '<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c></row>'
SMALL_ROWS = HEADER_ROW + "".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>' for i in (2, 3))


def sheet(rows, dimension=None, prefix=""):
    p = f"{prefix}:" if prefix else ""
    rows = rows.replace("<row", f"<{p}row").replace("</row", f"</{p}row")
    rows = rows.replace("<c ", f"<{p}c ").replace("<c>", f"<{p}c>").replace("</c>", f"</{p}c>")
    declared = f'<{p}dimension ref="{dimension}"/>' if dimension else ""
    namespace = f'xmlns{":" + prefix if prefix else ""}="{MAIN}"'
    return (
        f'<?xml version="1.0"?><{p}worksheet {namespace}>{declared}<{p}sheetData>{rows}'
        f"</{p}sheetData></{p}worksheet>"
    )


def shared_strings(count):
    return f'<?xml version="1.0"?><sst xmlns="{MAIN}">' + "<si><t>s</t></si>" * count + "</sst>"


def write_workbook(path, sheet_xml, strings=None, extra=()):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, text in PARTS.items():
            archive.writestr(name, text)
        archive.writestr("xl/worksheets/sheet1.xml", sheet_xml)
        archive.writestr("xl/sharedStrings.xml", strings or shared_strings(0))
        for name, text in extra:
            archive.writestr(name, text)
    return path


def understate_sheet_size(path, declared_text):
    """Declares the sheet part to be `declared_text` (size and CRC) while its
    deflate stream still holds the whole part: a reader that stops at the
    declared size, as Python's zipfile does, sees only that prefix."""
    data = bytearray(path.read_bytes())
    info = zipfile.ZipFile(path).getinfo("xl/worksheets/sheet1.xml")
    crc, size = zlib.crc32(declared_text), len(declared_text)
    struct.pack_into("<I", data, info.header_offset + 14, crc)
    struct.pack_into("<I", data, info.header_offset + 22, size)
    name = info.filename.encode()
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        length = struct.unpack_from("<H", data, central + 28)[0]
        if bytes(data[central + 46 : central + 46 + length]) == name:
            struct.pack_into("<I", data, central + 16, crc)
            struct.pack_into("<I", data, central + 24, size)
        central = data.find(b"PK\x01\x02", central + 4)
    path.write_bytes(data)
    return path


FAR_CELL = '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>'


def hostile_workbooks(folder):
    """(file, words of the expected error) for each way a workbook can ask too much."""
    padding_rows = "".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>' for i in range(2, 4000))
    bomb = sheet(SMALL_ROWS).replace("</sheetData>", "<!--" + " " * 60_000_000 + "--></sheetData>")
    return {
        # 4.7 KB asking for 17 billion cells (it holds three).
        "declared dimension": (
            write_workbook(folder / "declared.xlsx", sheet(SMALL_ROWS, "A1:XFD1048576")),
            "declares 17,179,869,184 cells",
        ),
        # Two cells far apart: the reader would build the grid between them.
        "far apart cells": (
            write_workbook(folder / "far.xlsx", sheet(SMALL_ROWS + FAR_CELL)),
            "spans 17,179,869,184 cells",
        ),
        "far apart, prefixed and single-quoted": (
            write_workbook(
                folder / "prefixed.xlsx",
                sheet(SMALL_ROWS + FAR_CELL.replace('"XFD1048576"', "'XFD1048576'"), prefix="x"),
            ),
            "spans 17,179,869,184 cells",
        ),
        # Cells without references go one after the other: a wide row of them
        # and one far row make the same grid.
        "wide row without references": (
            write_workbook(
                folder / "unreferenced.xlsx",
                sheet(
                    HEADER_ROW
                    + "<row>"
                    + "<c><v>1</v></c>" * 16_384
                    + '</row><row r="1048576"><c r="A1048576"><v>1</v></c></row>'
                ),
            ),
            "spans 17,180,",
        ),
        # 60 MB of XML in about 60 KB of zip, with no dimension to warn.
        "zip bomb": (
            write_workbook(folder / "bomb.xlsx", bomb),
            "inflates more than 100 times its compressed size",
        ),
        # The archive says the part is small; the stream goes on to a far cell.
        "understated part size": (
            understate_sheet_size(
                write_workbook(folder / "lying.xlsx", sheet(HEADER_ROW + padding_rows + FAR_CELL)),
                sheet(SMALL_ROWS).encode(),
            ),
            "spans 17,179,869,184 cells",
        ),
        "two parts of the same name": (
            write_workbook(
                folder / "twins.xlsx",
                sheet(SMALL_ROWS),
                extra=[("xl/worksheets/sheet1.xml", sheet(SMALL_ROWS + FAR_CELL))],
            ),
            "holds two parts with the same name",
        ),
    }


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # zipfile: "Duplicate name"
        return hostile_workbooks(tmp_path_factory.mktemp("hostile"))


@pytest.mark.parametrize(
    "case",
    [
        "declared dimension",
        "far apart cells",
        "far apart, prefixed and single-quoted",
        "wide row without references",
        "zip bomb",
        "understated part size",
        "two parts of the same name",
    ],
)
def test_hostile_workbooks_are_refused_naming_the_file(case, hostile):
    path, words = hostile[case]
    with pytest.raises(WorkbookLimitError) as raised:
        quarn.profile(path)
    message = str(raised.value)
    assert message.startswith("[quarn] Excel ") and message.endswith(f": {path}")
    assert words in message
    assert isinstance(raised.value, ValueError)


def test_counted_limits_are_enforced(tmp_path, monkeypatch):
    strings = write_workbook(tmp_path / "strings.xlsx", sheet(SMALL_ROWS), shared_strings(2_001))
    monkeypatch.setattr(workbook_limits, "MAX_SHARED_STRINGS", 2_000)
    with pytest.raises(WorkbookLimitError, match="holds more than 2,000 shared strings"):
        quarn.profile(strings)
    monkeypatch.setattr(workbook_limits, "MAX_SHARED_STRINGS", 2_001)
    assert quarn.profile(strings).num_rows == 2

    monkeypatch.setattr(workbook_limits, "MAX_PART_BYTES", 30_000)
    with pytest.raises(WorkbookLimitError, match=r"sharedStrings\.xml inflates to more than"):
        quarn.profile(strings)


@pytest.mark.parametrize(
    ("content", "words"),
    [
        (b"not a zip at all", "Not an Excel .xlsx workbook (not a zip archive)"),
        (b"", "Not an Excel .xlsx workbook (not a zip archive)"),
    ],
)
def test_files_that_are_not_workbooks_are_refused(content, words, tmp_path):
    path = tmp_path / "fake.xlsx"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=re.escape(words)):
        quarn.profile(path)


def test_a_zip_that_is_not_a_workbook_is_a_clear_error(tmp_path):
    path = tmp_path / "other.xlsx"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("readme.txt", "hello")
    with pytest.raises(ValueError, match=r"^\[quarn\] Cannot read Excel workbook \(.*\): "):
        quarn.profile(path)


@pytest.mark.parametrize("prefix", ["", "x"])
def test_ordinary_hand_written_sheets_are_read(prefix, tmp_path):
    # Cells with and without references, rows without numbers: all within
    # the limits, and read as the reader places them.
    rows = (
        HEADER_ROW.replace("</row>", '<c r="B1" t="inlineStr"><is><t>m</t></is></c></row>')
        + "<row><c><v>1</v></c><c><v>10</v></c></row>"
        + '<row r="3"><c r="A3"><v>2</v></c><c><v>20</v></c></row>'
        + '<row r="4"><c r="B4"><v>30</v></c></row>'
    )
    path = write_workbook(tmp_path / "mixed.xlsx", sheet(rows, "A1:B4", prefix=prefix))
    columns = quarn.profile(path).columns
    assert [(c.name, c.type_str, c.null_count, c.mean) for c in columns] == [
        ("n", "int", 1, 1.5),
        ("m", "int", 0, 20.0),
    ]

"""Delimited text that the native reader cannot open as it is, made into a file it can.

The native CSV reader maps a regular UTF-8 file and reads it from many
threads at once. A compressed file, a pipe, a FIFO, standard input or a file
in another encoding is none of that, so it is spooled: decompressed and
transcoded as a stream, one constant-size chunk at a time, into a temporary
UTF-8 file, which the native reader then profiles under the same rules as
any plain file. Memory stays bounded whatever the input's size; the disk
holds the whole decoded text while the run lasts. The temporary file is
removed when the block ends, also on an error or Ctrl-C.

The encoding, unless given, is judged from the first 64 KiB of decoded
bytes: a UTF-8 or UTF-16 byte-order mark names it; text that is valid UTF-8
is UTF-8; anything else is Windows-1252, with the five bytes Windows-1252
leaves undefined read as Latin-1 does, so a sniffed encoding never fails.
"""

import codecs
import contextlib
import dataclasses
import os
import stat
import tempfile
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import IO, Any, Protocol

from quarn._optional import require

# How much of the decoded text the encoding is judged from, as the native
# sniffer judges the dialect from the file's first 64 KiB.
SNIFF_BYTES = 64 << 10
# The constant size of what is read, decoded and written at a time.
CHUNK_BYTES = 1 << 20

UTF8_BOM = b"\xef\xbb\xbf"
# UTF-32 marks start like UTF-16 ones; they are not told apart here, as
# spreadsheets export "Unicode text" as UTF-16.
UTF16_BOMS = ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"))
SNIFFED_SINGLE_BYTE = "windows-1252"
_LATIN1_FALLBACK = "quarn-latin-1-fallback"

# A compression by the file name's last suffix and by the stream's first bytes.
COMPRESSION_SUFFIXES = {".gz": "gzip", ".bz2": "bzip2", ".xz": "xz", ".zst": "zstd"}
_MAGIC = (
    (b"\x1f\x8b", "gzip"),
    (b"BZh", "bzip2"),
    (b"\xfd7zXZ\x00", "xz"),
    (b"\x28\xb5\x2f\xfd", "zstd"),
)
MAGIC_BYTES = max(len(magic) for magic, _ in _MAGIC)


class Readable(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


def _latin1_fallback(error: UnicodeError) -> tuple[str, int]:
    # Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined; Latin-1
    # maps them to the C1 controls of the same number.
    if not isinstance(error, UnicodeDecodeError):
        raise error
    return error.object[error.start : error.end].decode("latin-1"), error.end


codecs.register_error(_LATIN1_FALLBACK, _latin1_fallback)


@dataclasses.dataclass(frozen=True)
class Encoding:
    """How the bytes of a source are decoded: the name the profile records, and the codec."""

    name: str
    codec: str
    errors: str = "strict"

    @property
    def is_native(self) -> bool:
        """Whether the native reader takes these bytes as they are (UTF-8, a BOM dropped)."""
        return self.codec in ("utf-8", "utf-8-sig")


def given_encoding(name: Any, path: str) -> Encoding:
    """The encoding the user named; ValueError naming it when Python has no such codec."""
    if not isinstance(name, str):
        raise TypeError(f"encoding must be a codec name (str) or None, not {type(name).__name__}")
    try:
        info = codecs.lookup(name)
    except LookupError:
        raise ValueError(f"[quarn] Unknown encoding {name!r}: {path}") from None
    # Codecs such as rot13 or base64 turn text into text or bytes into bytes.
    if not getattr(info, "_is_text_encoding", True):
        raise ValueError(f"[quarn] Encoding {name!r} does not decode bytes: {path}")
    codec = info.name
    # The profile names the single-byte encoding a sniffed file gets as the web does.
    return Encoding(name=SNIFFED_SINGLE_BYTE if codec == "cp1252" else codec, codec=codec)


def _is_utf8(head: bytes, complete: bool) -> bool:
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as error:
        # A sample that ends inside a multi-byte character is still UTF-8.
        return not complete and error.reason == "unexpected end of data"
    return True


def sniffed_encoding(head: bytes, complete: bool) -> Encoding:
    """The encoding of text that starts with `head` (all of it when `complete`)."""
    if head.startswith(UTF8_BOM):
        return Encoding("utf-8-sig", "utf-8-sig")
    for bom, codec in UTF16_BOMS:
        if head.startswith(bom):
            return Encoding(codec, codec)
    if _is_utf8(head, complete):
        return Encoding("utf-8", "utf-8")
    return Encoding(SNIFFED_SINGLE_BYTE, "cp1252", _LATIN1_FALLBACK)


def read_head(stream: Readable, size: int) -> bytes:
    """Up to `size` bytes: fewer only at the end of the stream (a pipe gives what it has)."""
    parts: list[bytes] = []
    missing = size
    while missing > 0:
        part = stream.read(missing)
        if not part:
            break
        parts.append(part)
        missing -= len(part)
    return b"".join(parts)


class _Prefixed:
    """A byte stream whose first bytes were already read: they are given back first."""

    def __init__(self, head: bytes, rest: Readable) -> None:
        self._head = head
        self._rest = rest

    def read(self, size: int = -1) -> bytes:
        if self._head:
            if size < 0 or size >= len(self._head):
                part, self._head = self._head, b""
                return part if size < 0 else part + self._rest.read(size - len(part))
            part, self._head = self._head[:size], self._head[size:]
            return part
        return self._rest.read(size)


def compression_of_name(path: str) -> str | None:
    return COMPRESSION_SUFFIXES.get(os.path.splitext(path)[1].lower())


def compression_of_head(head: bytes) -> str | None:
    for magic, compression in _MAGIC:
        if head.startswith(magic):
            return compression
    return None


def decompressed(stream: Any, compression: str | None) -> Any:
    """A readable byte stream of `stream`'s content, decompressed as it is read."""
    if compression is None:
        return stream
    if compression == "gzip":
        import gzip

        return gzip.GzipFile(fileobj=stream, mode="rb")
    if compression == "bzip2":
        import bz2

        return bz2.BZ2File(stream, mode="rb")
    if compression == "xz":
        import lzma

        return lzma.LZMAFile(stream, mode="rb")
    return _ZstdFrames(stream, require("zstandard", "Reading zstd-compressed files"))


class _ZstdFrames:
    """zstd frames one after another (pzstd writes many), decompressed as they are read.

    zstandard's own readers end quietly at a frame cut short; here that is an
    error, as it is for gzip, bzip2 and xz. The compressed bytes go in small
    pieces because one piece may expand a thousandfold: 4 KiB bounds what a
    piece gives at 128 MiB even for a file made to expand as much as zstd
    allows, and at a few KiB for real text.
    """

    PIECE_BYTES = 4096

    def __init__(self, stream: Readable, zstandard: Any) -> None:
        self._stream = stream
        self._zstandard = zstandard
        self._frame: Any = None
        self._ready = bytearray()
        self._ended = False

    def _fill(self, wanted: int) -> None:
        while len(self._ready) < wanted and not self._ended:
            piece = self._stream.read(self.PIECE_BYTES)
            if not piece:
                self._ended = True
                if self._frame is not None:
                    raise EOFError("the last zstd frame is cut short")
                return
            while piece:
                if self._frame is None:
                    self._frame = self._zstandard.ZstdDecompressor().decompressobj()
                self._ready += self._frame.decompress(piece)
                piece = b""
                if self._frame.eof:
                    piece = self._frame.unused_data
                    self._frame = None

    def read(self, size: int = -1) -> bytes:
        self._fill(size if size >= 0 else 2**62)
        taken = len(self._ready) if size < 0 else min(size, len(self._ready))
        part = bytes(self._ready[:taken])
        del self._ready[:taken]
        return part

    def close(self) -> None:
        self._frame = None


class _Checked:
    """A decompressing stream whose failures name the source.

    Damaged or truncated data raises whatever its library raises (OSError
    without an errno, EOFError, zlib.error, lzma.LZMAError, ZstdError); each
    becomes one ValueError naming the source. An OSError with an errno comes
    from the system (a failing disk or pipe) and passes as it is.
    """

    def __init__(self, stream: Any, shown: str) -> None:
        self._stream = stream
        self._shown = shown

    def read(self, size: int = -1) -> bytes:
        try:
            part: bytes = self._stream.read(size)
        except OSError as error:
            if error.errno is not None:
                raise
            raise ValueError(f"[quarn] Cannot decompress ({error}): {self._shown}") from None
        except Exception as error:
            raise ValueError(f"[quarn] Cannot decompress ({error}): {self._shown}") from None
        return part


def spool_folder() -> str:
    """Where spooled text goes: $QUARN_TMPDIR, else the system's (which honours $TMPDIR)."""
    return os.environ.get("QUARN_TMPDIR") or tempfile.gettempdir()


def copy_transcoded(
    source: Any,
    head: bytes,
    encoding: Encoding,
    out: IO[bytes],
    shown: str,
    on_bytes: Callable[[int], None],
) -> None:
    decoder = codecs.getincrementaldecoder(encoding.codec)(encoding.errors)
    consumed = 0  # bytes handed to the decoder before the current chunk
    chunk = head
    while True:
        final = not chunk
        pending = len(decoder.getstate()[0])
        try:
            text = decoder.decode(chunk, final)
        except UnicodeDecodeError as error:
            offset = consumed - pending + error.start
            raise ValueError(
                f"[quarn] Bytes that are not {encoding.name} at byte {offset:,} "
                f"({error.reason}): {shown}"
            ) from None
        if text:
            out.write(text.encode("utf-8", "replace"))
        if final:
            return
        consumed += len(chunk)
        on_bytes(len(chunk))
        chunk = source.read(CHUNK_BYTES)


def _copy_bytes(source: Any, head: bytes, out: IO[bytes], on_bytes: Callable[[int], None]) -> None:
    chunk = head
    while chunk:
        out.write(chunk)
        on_bytes(len(chunk))
        chunk = source.read(CHUNK_BYTES)


@dataclasses.dataclass(frozen=True)
class Spooled:
    """A UTF-8 file the native reader can open, and the encoding its source had."""

    path: str
    encoding: Encoding


@contextmanager
def spooled_text(
    stream: IO[bytes],
    shown: str,
    file_name: str,
    compression: str | None,
    encoding: Encoding | None,
    on_bytes: Callable[[int], None] | None = None,
    judge_compression: bool = False,
) -> Iterator[Spooled]:
    """`stream` decompressed and transcoded into a temporary UTF-8 file, valid in the block.

    With `judge_compression` (a pipe has no name to go by) the compression is
    judged from the stream's first bytes. The temporary file is named `file_name` (inside a private
    folder) so that the profile's file name is the source's. `shown` names the
    source in errors. `on_bytes` hears how many decoded bytes were read.
    """
    report = on_bytes or (lambda amount: None)
    raw: Readable = stream
    if judge_compression:
        magic = read_head(stream, MAGIC_BYTES)
        compression = compression_of_head(magic)
        raw = _Prefixed(magic, stream)
    opened = decompressed(raw, compression)
    source = _Checked(opened, shown) if compression else opened
    try:
        head = read_head(source, SNIFF_BYTES)
        chosen = encoding or sniffed_encoding(head, complete=len(head) < SNIFF_BYTES)
        with tempfile.TemporaryDirectory(prefix="quarn-", dir=spool_folder()) as folder:
            path = os.path.join(folder, file_name or "stdin")
            with open(path, "wb") as out:
                if chosen.is_native:
                    _copy_bytes(source, head, out, report)
                else:
                    copy_transcoded(source, head, chosen, out, shown, report)
            yield Spooled(path, chosen)
    finally:
        if opened is not raw:
            opened.close()


# How often the wait for a FIFO's writer looks for a Ctrl-C.
FIFO_POLL_SECONDS = 0.05


def _open_fifo(path: str) -> IO[bytes]:
    """Opens a FIFO for reading, waiting for its writer without blocking Ctrl-C.

    The open blocks until a writer comes. Blocked in the main thread it ends
    on Ctrl-C only if the kernel hands the signal to that thread, which a
    process with other threads (a notebook, a Dask client) does not
    guarantee; so a helper thread waits, and the main thread polls it. On
    Ctrl-C the helper is released by opening the FIFO as its writer for a
    moment, which a waiting reader lets succeed at once.
    """
    outcome: dict[str, Any] = {}

    def wait_for_writer() -> None:
        try:
            outcome["stream"] = open(path, "rb")  # noqa: SIM115 (handed to the caller)
        except BaseException as error:  # handed to the caller's thread below
            outcome["error"] = error

    waiter = threading.Thread(target=wait_for_writer, name="quarn-fifo", daemon=True)
    waiter.start()
    try:
        while waiter.is_alive():
            waiter.join(FIFO_POLL_SECONDS)
    except BaseException:
        # Fails (ENXIO) until the helper is inside its open, so it is tried a
        # few times; a FIFO deleted meanwhile leaves the (daemon) helper waiting.
        for _ in range(20):
            with contextlib.suppress(OSError):
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            waiter.join(FIFO_POLL_SECONDS)
            if not waiter.is_alive():
                break
        if "stream" in outcome:
            outcome["stream"].close()
        raise
    if "error" in outcome:
        raise outcome["error"]
    stream: IO[bytes] = outcome["stream"]
    return stream


def _opened(path: str, regular: bool) -> IO[bytes]:
    return open(path, "rb") if regular else _open_fifo(path)


@contextmanager
def native_csv_path(
    path: str,
    shown: str,
    encoding: Encoding | None,
    on_bytes: Callable[[int], None] | None = None,
) -> Iterator[Spooled]:
    """A UTF-8 file holding the delimited text at `path`, valid inside the block.

    A plain regular file in UTF-8 is its own answer; anything else is spooled.
    A device or socket is handed on as it is, for the native reader to
    refuse. Opening a FIFO waits for its writer; Ctrl-C ends the wait.
    """
    compression = compression_of_name(path)
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        if compression is not None:
            # As for the other files read in Python (Parquet, JSON, ...).
            raise FileNotFoundError(2, "No such file or directory", shown) from None
        mode = 0
    regular = stat.S_ISREG(mode)
    if not regular and not stat.S_ISFIFO(mode):
        # Missing, a device, socket or folder: the native reader refuses it
        # by name, with the message every road gives.
        yield Spooled(path, encoding or Encoding("utf-8", "utf-8"))
        return
    if regular and compression is None:
        if encoding is None:
            with open(path, "rb") as probe:
                head = read_head(probe, SNIFF_BYTES)
            sniffed = sniffed_encoding(head, complete=len(head) < SNIFF_BYTES)
        if (encoding or sniffed).is_native:
            yield Spooled(path, encoding or sniffed)
            return
    with (
        _opened(path, regular) as stream,
        spooled_text(
            stream,
            shown,
            os.path.basename(shown),
            compression,
            encoding,
            on_bytes,
            judge_compression=not regular and compression is None,
        ) as spooled,
    ):
        yield spooled

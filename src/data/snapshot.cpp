/*
 * Converts a dataset to a little-endian byte stream and back: a header with the columns, then one
 * record per row image with a marker byte, a state byte, a null bitmap and the non-null values.
 * Writer and reader both keep the header's column list and use it to shape the records, so the
 * header has to go first on either side. Saving runs from the dataset through the writer into a
 * byte sink; loading pulls from a byte source through the reader into the dataset. Query results
 * take a third path, decoded piece by piece as they are written.
 */
#include "data/snapshot.h"

#include "core/utilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq {

namespace {
// Size of both the read and the write buffer, 1,048,576 bytes.
constexpr size_t kBufSize = 1 << 20;

// Shifts an unsigned copy of the value, so the bytes come out low first whatever the machine's own
// order. An int16_t of -2 becomes 0xFFFE and is written as FE FF.
template <typename T>
void PutLE(ByteSink& s, T v) {
    unsigned char b[sizeof(T)];
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    s.write(b, sizeof(T));
}

template <typename T>
T GetLE(const unsigned char* b) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= U(b[i]) << (8 * i);
    return static_cast<T>(u);
}

std::string ErrnoText(const std::string& path) {
    return path + ": " + std::strerror(errno);
}
}  // namespace

// --- sources and sinks ---
bool MemorySource::read(void* dst, size_t n) {
    // Comparing with the bytes left, not pos_ + n with the size, cannot overflow, since pos_ stays
    // at or below the size. A refused read consumes nothing.
    if (n > b_.size() - pos_) return false;
    std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool MemorySource::readInto(std::string& out, size_t n) {
    if (n > b_.size() - pos_) return false;
    out.append(b_.data() + pos_, n);
    pos_ += n;
    return true;
}

FileSource::FileSource(std::FILE* f, uint64_t size) : f_(f), left_(size), buf_(new char[kBufSize]) {}
FileSource::~FileSource() { delete[] buf_; }

// Makes sure at least one unread byte is buffered. It refills only when the buffer is used up, so
// unread bytes are not overwritten, and it stops at the size given to the constructor even if the
// file has grown since.
bool FileSource::fill() {
    if (pos_ < end_) return true;
    if (left_ == 0) return false;
    size_t want = left_ < kBufSize ? size_t(left_) : kBufSize;
    size_t got = std::fread(buf_, 1, want, f_);
    // The file gave less than its stated size. Zeroing left_ makes remaining() tell the truth and
    // later calls fail at once.
    if (got == 0) {
        left_ = 0;
        return false;
    }
    left_ -= got;
    pos_ = 0;
    end_ = got;
    return true;
}

// Copies across refills, so n may exceed the buffer size. When the file ends early, the bytes
// already copied stay consumed.
bool FileSource::read(void* dst, size_t n) {
    auto* d = static_cast<char*>(dst);
    while (n > 0) {
        if (!fill()) return false;
        size_t k = std::min(n, end_ - pos_);
        std::memcpy(d, buf_ + pos_, k);
        pos_ += k;
        d += k;
        n -= k;
    }
    return true;
}

bool FileSource::readInto(std::string& out, size_t n) {
    // Checked before reserve, so a length larger than the file does not cause an allocation.
    if (n > remaining()) return false;
    out.reserve(out.size() + n);
    while (n > 0) {
        if (!fill()) return false;
        size_t k = std::min(n, end_ - pos_);
        out.append(buf_ + pos_, k);
        pos_ += k;
        n -= k;
    }
    return true;
}

int FileSource::peek() {
    if (!fill()) return -1;
    // The unsigned cast keeps byte 0xFE at 254, which nextRecord compares with kRowMarker, and
    // keeps 0xFF apart from the -1 for the end.
    return static_cast<unsigned char>(buf_[pos_]);
}

FileSink::FileSink(std::FILE* f) : f_(f) { buf_.reserve(kBufSize); }
// A destructor cannot report a failed write, so a caller that needs the result calls flush()
// itself first.
FileSink::~FileSink() { flush(); }

void FileSink::write(const void* src, size_t n) {
    // Buffered bytes go out before the new ones to keep the stream in order. With 1,048,000 bytes
    // held, a write of 1,000 would pass 1,048,576, so the buffer is flushed and then holds just
    // the 1,000. A piece of buffer size or more skips the buffer.
    if (buf_.size() + n > kBufSize) {
        flush();
        if (n >= kBufSize) {
            if (std::fwrite(src, 1, n, f_) != n) ok_ = false;
            return;
        }
    }
    buf_.append(static_cast<const char*>(src), n);
}

// ok_ is not set back to true, so one failed write makes this and later flushes return false. The
// buffer is emptied even on failure, so the destructor does not write the same bytes again.
bool FileSink::flush() {
    if (!buf_.empty()) {
        if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        buf_.clear();
    }
    return ok_;
}

// --- writer ---
void SnapshotWriter::header(const SnapshotHeader& h) {
    // Kept because beginRecord and record take the column count and types from here.
    fields_ = h.fields;
    sink_.write(kSnapshotId.data(), kSnapshotId.size());
    PutLE<uint8_t>(sink_, kSnapshotVersion);
    PutLE<uint16_t>(sink_, uint16_t(h.fields.size()));
    for (const auto& f : h.fields) {
        textValue(f.name);
        // An empty display name is stored as a second copy of the name; readHeader turns equal
        // names back into an empty display name.
        textValue(f.displayName.empty() ? f.name : f.displayName);
        PutLE<uint16_t>(sink_, f.size);
        PutLE<uint16_t>(sink_, uint16_t(f.type));
        PutLE<uint8_t>(sink_, f.readOnly ? 1 : 0);
    }
    PutLE<int32_t>(sink_, h.autoInc);
}

// Starts a record; the caller must then write a value for each column not marked null, in column
// order, as the reader has only the bitmap to go by.
void SnapshotWriter::beginRecord(uint8_t state, int32_t changeNo, const std::vector<bool>& nulls) {
    PutLE<uint8_t>(sink_, kRowMarker);
    PutLE<uint8_t>(sink_, state);
    // The change number is left out when the low four bits are zero; nextRecord makes the same
    // test to know whether to expect it.
    if (state & 0x0F) PutLE<int32_t>(sink_, changeNo);
    size_t n = fields_.size();
    // One bit per column, lowest bit first. Ten columns take (10 + 7) / 8 = 2 bytes, and a null in
    // column 9 sets bit 1 of the second byte. Columns beyond the end of nulls count as not null.
    bits_.assign((n + 7) / 8, 0);
    for (size_t i = 0; i < n && i < nulls.size(); ++i)
        if (nulls[i]) bits_[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    sink_.write(bits_.data(), bits_.size());
}

void SnapshotWriter::textValue(std::string_view b) {
    PutLE<int32_t>(sink_, int32_t(b.size()));
    sink_.write(b.data(), b.size());
}

void SnapshotWriter::blobValue(std::string_view b) { textValue(b); }
void SnapshotWriter::int16Value(int16_t v) { PutLE<int16_t>(sink_, v); }
void SnapshotWriter::int32Value(int32_t v) { PutLE<int32_t>(sink_, v); }
void SnapshotWriter::int64Value(int64_t v) { PutLE<int64_t>(sink_, v); }

void SnapshotWriter::doubleValue(double v) {
    // Stores the bit pattern itself, so no precision is lost: 1.0 is 0x3FF0000000000000, written
    // with its 3F byte last.
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutLE<uint64_t>(sink_, u);
}

// Picks the encoding from the column's type, not from what the Value holds, because readValue
// decodes by column type. A non-text value in a text column is written as its string form.
void SnapshotWriter::value(FieldType t, const Value& v) {
    if (IsTextType(t) || IsBlobType(t)) {
        if (v.isText())
            textValue(v.text());
        else
            textValue(v.asString());
        return;
    }
    if (IsFloatType(t)) {
        doubleValue(v.asFloat());
        return;
    }
    switch (FixedSize(t)) {
    // Narrowing keeps the low 16 bits, so 65535 is stored as FF FF and reads back as 65535 from a
    // Word column, but as -1 from a Smallint one.
    case 2: int16Value(int16_t(v.asInt())); break;
    case 4: int32Value(int32_t(v.asInt())); break;
    case 8: int64Value(v.asInt()); break;
    default: break;   // the reader refuses such columns, so a writer never meets them
    }
}

void SnapshotWriter::record(uint8_t state, int32_t changeNo, const std::vector<Value>& values) {
    std::vector<bool> nulls(fields_.size());
    // A row shorter than the column list is padded with nulls; values past the last column are
    // ignored.
    for (size_t i = 0; i < fields_.size(); ++i) nulls[i] = i >= values.size() || values[i].isNull();
    beginRecord(state, changeNo, nulls);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (!nulls[i]) value(fields_[i].type, values[i]);
}

// --- reader ---
bool SnapshotReader::fail(std::string msg) {
    error_ = std::move(msg);
    return false;
}

bool SnapshotReader::readHeader(SnapshotHeader& h) {
    error_.clear();
    char id[13];
    if (!src_.read(id, 13)) return fail(kFormatNotRecognized);
    std::string_view idv(id, 13);
    // The two identifiers differ only in the case of one letter. The older one gets a message of
    // its own here, though IsSnapshot accepts both.
    if (idv == kSnapshotIdV10) return fail("Version 10 data streams are not supported");
    if (idv != kSnapshotId) return fail(kFormatNotRecognized);
    unsigned char hdr[3];
    if (!src_.read(hdr, 3)) return fail("Read past the end of the data stream");
    if (hdr[0] != kSnapshotVersion)
        return fail("Unsupported data-stream version " + std::to_string(hdr[0]));
    uint16_t count = GetLE<uint16_t>(hdr + 1);
    h.fields.clear();
    for (uint16_t i = 0; i < count; ++i) {
        FieldDef f;
        Value name, display;
        if (!readValue(FieldType::String, name) || !readValue(FieldType::String, display)) return false;
        unsigned char rest[5];
        if (!src_.read(rest, 5)) return fail("Read past the end of the data stream");
        f.name = std::move(name.text());
        if (display.text() != f.name) f.displayName = std::move(display.text());
        f.size = GetLE<uint16_t>(rest);
        uint16_t type = GetLE<uint16_t>(rest + 2);
        // Refusing an unknown type here stops the load before any record is read with a wrong
        // width. The number is checked against the range first, then by its size.
        if (type >= kFieldTypeCount || FixedSize(FieldType(type)) < 0)
            return fail("Unknown column type " + std::to_string(type) + " for column " + f.name);
        f.type = FieldType(type);
        f.readOnly = rest[4] != 0;
        h.fields.push_back(std::move(f));
    }
    unsigned char ai[4];
    if (!src_.read(ai, 4)) return fail("Read past the end of the data stream");
    h.autoInc = GetLE<int32_t>(ai);
    // The reader's own copy, so callers may move h.fields into a dataset and still read records.
    fields_ = h.fields;
    return true;
}

bool SnapshotReader::readValue(FieldType t, Value& v) {
    unsigned char b[8];
    if (IsTextType(t) || IsBlobType(t)) {
        if (!src_.read(b, 4)) return fail("Read past the end of the data stream");
        int32_t len = GetLE<int32_t>(b);
        // A negative length, or one above the bytes left, is refused before the string is
        // allocated. Length 0 is valid and gives an empty text, which is distinct from a null.
        if (len < 0 || uint64_t(len) > src_.remaining())
            return fail("A stored length runs past the end of the data stream");
        std::string s;
        if (!src_.readInto(s, size_t(len))) return fail("Read past the end of the data stream");
        v = Value(std::move(s));
        return true;
    }
    int n = FixedSize(t);
    if (n <= 0) return fail("Unknown column type " + std::to_string(int(t)));
    if (!src_.read(b, size_t(n))) return fail("Read past the end of the data stream");
    if (IsFloatType(t)) {
        uint64_t u = GetLE<uint64_t>(b);
        double d;
        std::memcpy(&d, &u, 8);
        v = Value(d);
        return true;
    }
    // Integers are widened to 64 bits. The signedness matters: FF FF is -1 as Smallint and 65535
    // as Word.
    switch (t) {
    case FieldType::Smallint:
    case FieldType::Boolean: v = Value(int64_t(GetLE<int16_t>(b))); break;
    case FieldType::Word: v = Value(int64_t(GetLE<uint16_t>(b))); break;
    case FieldType::Largeint: v = Value(GetLE<int64_t>(b)); break;
    default: v = Value(int64_t(GetLE<int32_t>(b))); break;
    }
    return true;
}

bool SnapshotReader::nextRecord(SnapshotRecord& r) {
    error_.clear();
    // Any byte other than the marker ends the rows without an error, as does the end of the
    // stream. A caller that requires the whole input to be used must look at remaining(), as
    // DatasetSink::decode does.
    if (src_.peek() != kRowMarker) return false;
    unsigned char b[4];
    if (!src_.read(b, 2)) return fail("Read past the end of the data stream");
    r.state = b[1];
    r.changeNo = 0;
    if (r.state & 0x0F) {
        if (!src_.read(b, 4)) return fail("Read past the end of the data stream");
        r.changeNo = GetLE<int32_t>(b);
    }
    size_t n = fields_.size();
    size_t bytes = (n + 7) / 8;
    // Large enough for the widest header: the column count is 16 bits, and (65535 + 7) / 8 = 8192.
    unsigned char bits[8192];
    if (!src_.read(bits, bytes)) return fail("Read past the end of the data stream");
    // Callers move the values out between calls, so the vector is rebuilt from empty; columns
    // skipped through the bitmap keep a default Value.
    r.values.clear();
    r.values.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (bits[i / 8] & (1u << (i % 8))) continue;
        if (!readValue(fields_[i].type, r.values[i])) return false;
    }
    return true;
}

// --- dataset level ---
void WriteSnapshot(const Dataset& ds, ByteSink& sink) {
    SnapshotWriter w(sink);
    SnapshotHeader h;
    h.fields = ds.fields();
    h.autoInc = ds.autoIncCounter();
    w.header(h);
    const auto& dels = ds.deletions();
    // Deletions grouped by the visible row they stood before, in log order.
    std::unordered_multimap<uint64_t, size_t> before;
    // Marks the deletions already placed before their row, so the last loop writes only the rest.
    std::vector<bool> written(dels.size());
    for (size_t i = 0; i < dels.size(); ++i)
        if (dels[i].anchor != 0) before.emplace(dels[i].anchor, i);
    auto writeDeletion = [&](size_t i) {
        w.record(dels[i].state, dels[i].changeNo, dels[i].values);
        written[i] = true;
    };
    for (const auto& row : ds.rows()) {
        if (!before.empty()) {
            auto [a, b] = before.equal_range(row.id);
            std::vector<size_t> idx;
            for (auto it = a; it != b; ++it) idx.push_back(it->second);
            // The map promises no log order for one key, so the indexes are sorted to restore it.
            std::sort(idx.begin(), idx.end());
            for (size_t i : idx) writeDeletion(i);
        }
        // The old image goes directly before its row, because ReadSnapshot takes the record after
        // an old image as that row's current values.
        if (row.before) w.record(row.before->state, row.before->changeNo, row.before->values);
        w.record(row.state, row.changeNo, row.values);
    }
    // Leftovers go last: deletions with anchor 0 and those whose anchor row is not among the rows.
    for (size_t i = 0; i < dels.size(); ++i)
        if (!written[i]) writeDeletion(i);
}

std::string SnapshotBytes(const Dataset& ds) {
    std::string out;
    StringSink sink(out);
    WriteSnapshot(ds, sink);
    return out;
}

bool ReadSnapshot(Dataset& ds, ByteSource& src, std::string* error) {
    ds.clear();
    SnapshotReader rd(src);
    SnapshotHeader h;
    // Rows may already be loaded when an error turns up, so each failure empties the dataset
    // again.
    auto failed = [&](const std::string& msg) {
        ds.clear();
        if (error) *error = msg;
        return false;
    };
    if (!rd.readHeader(h)) return failed(rd.error());
    ds.setFields(std::move(h.fields));
    ds.setAutoIncCounter(h.autoInc);
    ds.open();
    SnapshotRecord r;
    while (rd.nextRecord(r)) {
        uint8_t st = r.state & 0x0F;
        if (st & kOldValues) {
            auto img = std::make_unique<Dataset::Image>();
            img->values = std::move(r.values);
            img->state = st;
            img->changeNo = r.changeNo;
            SnapshotRecord cur;
            // An old image must be followed by a modified record. If the stream just ends here the
            // reader has no error text, so the format message is used.
            if (!rd.nextRecord(cur)) return failed(rd.error().empty() ? kFormatNotRecognized : rd.error());
            if (!(cur.state & kModified)) return failed(kFormatNotRecognized);
            ds.loadRow(std::move(cur.values), cur.state & 0x0F, cur.changeNo, std::move(img));
        } else if (st & kDeleted) {
            ds.loadDeletion(std::move(r.values), st, r.changeNo);
        } else {
            ds.loadRow(std::move(r.values), st, r.changeNo);
        }
    }
    // nextRecord returns false both at the end and on failure; only the error text tells them
    // apart.
    if (!rd.error().empty()) return failed(rd.error());
    ds.finishLoad();
    return true;
}

bool LoadSnapshotBytes(Dataset& ds, std::string_view bytes, std::string* error) {
    MemorySource src(bytes);
    return ReadSnapshot(ds, src, error);
}

DatasetSink::DatasetSink(Dataset& ds) : ds_(ds) { ds_.clear(); }

// Decodes everything collected since the last call. The first call also takes the header, and the
// same reader is kept because it remembers the columns for later records.
bool DatasetSink::decode() {
    // The view is set anew each time, since appending to pending_ can move its storage.
    src_.reset(pending_);
    if (!headerRead_) {
        SnapshotHeader h;
        if (!reader_.readHeader(h)) return error_ = reader_.error(), false;
        ds_.setFields(std::move(h.fields));
        ds_.setAutoIncCounter(h.autoInc);
        ds_.open();
        headerRead_ = true;
    }
    SnapshotRecord r;
    while (reader_.nextRecord(r)) {
        // a query result holds current rows only
        if (r.state & 0x0F) return error_ = kFormatNotRecognized, false;
        ds_.loadRow(std::move(r.values), 0, 0);
    }
    if (!reader_.error().empty()) return error_ = reader_.error(), false;
    // The collected bytes must form whole records; a remainder means that something other than a
    // record was written.
    if (src_.remaining() != 0) return error_ = kFormatNotRecognized, false;
    pending_.clear();
    return true;
}

void DatasetSink::recordDone() {
    if (!decode()) throw std::runtime_error(error_);
}

bool DatasetSink::finish(std::string* error) {
    // Without rows recordDone may not have run, so the header is still undecoded; bytes written
    // after the last recordDone are decoded here too.
    if ((!headerRead_ || !pending_.empty()) && !decode()) {
        ds_.clear();
        if (error) *error = error_;
        return false;
    }
    ds_.finishLoad();
    return true;
}

bool LoadSnapshotFile(Dataset& ds, const std::string& path, std::string* error) {
    // Regular files only: a FIFO would block the open, a device (/dev/zero) never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        ds.clear();
        if (error) *error = path + ": not a regular file";
        return false;
    }
    // Once fdopen succeeds, closing the stream also closes the descriptor; when it fails, the
    // descriptor has to be closed separately below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fd >= 0 ? ::fdopen(fd, "rb") : nullptr, &std::fclose);
    if (!f) {
        if (fd >= 0) ::close(fd);
        ds.clear();
        if (error) *error = ErrnoText(path);
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        ds.clear();
        if (error) *error = ErrnoText(path);
        return false;
    }
    long size = std::ftell(f.get());
    std::rewind(f.get());
    if (size < 0) {
        ds.clear();
        if (error) *error = ErrnoText(path);
        return false;
    }
    // The measured size caps the reading and is what stored lengths are checked against. The
    // source is declared after f, so it goes away before the file is closed.
    FileSource src(f.get(), uint64_t(size));
    return ReadSnapshot(ds, src, error);
}

bool SaveSnapshotFile(const Dataset& ds, const std::string& path, std::string* error) {
    // Written beside the target and renamed over it, so a failed write leaves the old file whole.
    std::string tmp;
    const int fd = CreateFileBeside(path, tmp, 0644);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!f) {
        if (error) *error = ErrnoText(path);
        if (fd >= 0) {
            ::close(fd);
            std::remove(tmp.c_str());
        }
        return false;
    }
    bool ok;
    {
        // The inner block ends the sink's life before fclose, as its destructor flushes to f.
        FileSink sink(f);
        WriteSnapshot(ds, sink);
        ok = sink.flush();
    }
    // Data passes through the sink's buffer and then the stream's own, and each step can fail, for
    // example on a full disk. The rename happens only after all of them, including the close, have
    // succeeded.
    if (std::fflush(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        if (error) *error = ErrnoText(path);
        std::remove(tmp.c_str());
    }
    return ok;
}

// Needs at least 13 bytes and ignores what follows them. A true result does not mean the data will
// load, since readHeader refuses the older identifier.
bool IsSnapshot(std::string_view first13) {
    if (first13.size() < 13) return false;
    first13 = first13.substr(0, 13);
    return first13 == kSnapshotId || first13 == kSnapshotIdV10;
}

}  // namespace lq

// Binary dataset snapshot: the layout of files, wire messages and query results.
#pragma once

#include "data/dataset.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace lq {

inline constexpr std::string_view kSnapshotId = "BinBufDataSet";
inline constexpr std::string_view kSnapshotIdV10 = "BinBufDataset";
inline constexpr uint8_t kSnapshotVersion = 20;
inline constexpr uint8_t kRowMarker = 254;
inline constexpr const char* kFormatNotRecognized = "The data-stream format is not recognized";

// --- byte sources and sinks ---
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads exactly n bytes; false when the stream ends first.
    virtual bool read(void* dst, size_t n) = 0;
    // Reads n bytes appended to out; false when the stream ends first.
    virtual bool readInto(std::string& out, size_t n) = 0;
    // Next byte without consuming it; -1 at the end.
    virtual int peek() = 0;
    // Bytes left, as far as known (used to refuse absurd lengths before allocating).
    virtual uint64_t remaining() const = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : b_(bytes) {}
    void reset(std::string_view bytes) {
        b_ = bytes;
        pos_ = 0;
    }
    bool read(void* dst, size_t n) override;
    bool readInto(std::string& out, size_t n) override;
    int peek() override { return pos_ < b_.size() ? (unsigned char)b_[pos_] : -1; }
    uint64_t remaining() const override { return b_.size() - pos_; }
private:
    std::string_view b_;
    size_t pos_ = 0;
};

// Buffered reader over an open FILE* (not owned) of known size.
class FileSource : public ByteSource {
public:
    FileSource(std::FILE* f, uint64_t size);
    ~FileSource() override;
    bool read(void* dst, size_t n) override;
    bool readInto(std::string& out, size_t n) override;
    int peek() override;
    uint64_t remaining() const override { return left_ + (end_ - pos_); }
private:
    bool fill();
    std::FILE* f_;
    uint64_t left_;       // bytes not yet pulled into the buffer
    char* buf_;
    size_t pos_ = 0, end_ = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* src, size_t n) = 0;
    // The writer of a query result has written one whole record (after the header).
    virtual void recordDone() {}
};

class StringSink : public ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void write(const void* src, size_t n) override { out_.append(static_cast<const char*>(src), n); }
private:
    std::string& out_;
};

// Buffered writer over an open FILE* (not owned); flush() reports write errors.
class FileSink : public ByteSink {
public:
    explicit FileSink(std::FILE* f);
    ~FileSink() override;
    void write(const void* src, size_t n) override;
    bool flush();
private:
    std::FILE* f_;
    std::string buf_;
    bool ok_ = true;
};

// --- record level: what a snapshot holds, in file order ---
struct SnapshotHeader {
    std::vector<FieldDef> fields;
    int32_t autoInc = 0;
};

struct SnapshotRecord {
    uint8_t state = 0;            // full state byte as read (only the low four bits carry meaning)
    int32_t changeNo = 0;         // present in the stream only when state != 0
    std::vector<Value> values;    // one per column, null where the bitmap says so
};

// Streaming writer of the layout.
class SnapshotWriter {
public:
    explicit SnapshotWriter(ByteSink& sink) : sink_(sink) {}
    void header(const SnapshotHeader& h);
    void record(uint8_t state, int32_t changeNo, const std::vector<Value>& values);
    // Low-level pieces for writers that stream values straight from a source (the local store).
    void beginRecord(uint8_t state, int32_t changeNo, const std::vector<bool>& nulls);
    void value(FieldType t, const Value& v);
    void textValue(std::string_view bytes);    // counted string
    void blobValue(std::string_view bytes);    // length + bytes
    void int32Value(int32_t v);
    void int64Value(int64_t v);
    void doubleValue(double v);
    void int16Value(int16_t v);
private:
    ByteSink& sink_;
    std::vector<FieldDef> fields_;
    std::vector<unsigned char> bits_;
};

// Streaming reader: header, then one record at a time. Errors: text in error().
class SnapshotReader {
public:
    explicit SnapshotReader(ByteSource& src) : src_(src) {}
    bool readHeader(SnapshotHeader& h);
    // true with a record; false at the end of the rows (error() empty) or on failure (error() set).
    bool nextRecord(SnapshotRecord& r);
    const std::string& error() const { return error_; }
private:
    bool fail(std::string msg);
    bool readValue(FieldType t, Value& v);
    ByteSource& src_;
    std::vector<FieldDef> fields_;
    std::string error_;
};

// --- dataset level ---
void WriteSnapshot(const Dataset& ds, ByteSink& sink);
std::string SnapshotBytes(const Dataset& ds);
// Replaces the dataset's columns and rows; on failure the dataset is closed and error set.
bool ReadSnapshot(Dataset& ds, ByteSource& src, std::string* error = nullptr);
bool LoadSnapshotBytes(Dataset& ds, std::string_view bytes, std::string* error = nullptr);

// A query result loaded into a dataset as it is written, record by record, without the whole
// snapshot in memory first: the same columns and values LoadSnapshotBytes would give. A record
// that does not decode throws (the query's writer turns that into its failure).
class DatasetSink : public ByteSink {
public:
    explicit DatasetSink(Dataset& ds);
    void write(const void* src, size_t n) override { pending_.append(static_cast<const char*>(src), n); }
    void recordDone() override;
    // After the writer is done: the columns of a result without rows, and the dataset opened on
    // its first row. On false the dataset is closed and error set.
    bool finish(std::string* error = nullptr);

private:
    bool decode();
    Dataset& ds_;
    std::string pending_;
    MemorySource src_{std::string_view()};
    SnapshotReader reader_{src_};
    bool headerRead_ = false;
    std::string error_;
};
bool LoadSnapshotFile(Dataset& ds, const std::string& path, std::string* error = nullptr);
bool SaveSnapshotFile(const Dataset& ds, const std::string& path, std::string* error = nullptr);
// True when the bytes start with either identifier.
bool IsSnapshot(std::string_view first13);

}  // namespace lq

/*
 * Converts a dataset snapshot to a JSON description and back. Reading goes through SnapshotReader,
 * header first and then record by record; writing checks the columns, emits the header and then
 * one record per row. ValueToJson and JsonToValue are counterparts that choose the form of a value
 * by its column type, with base64 for what JSON text can't hold. Failures return nullopt with a
 * message in *error, which has to point to a string.
 */
#include "snapshotjson.h"

#include "data/snapshot.h"

#include <sodium.h>

namespace lq {

namespace {
using nlohmann::json;

bool ValidUtf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off at the end of the text is invalid; the check also keeps the loop
        // below inside the view.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the last code point. C0 80, for
        // instance, decodes to 0, which is below 0x80 and so must not take two bytes.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string ToBase64(std::string_view b) {
    // The computed length includes a terminating zero: 3 bytes need 5 characters, cut to 4 below.
    std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);   // the terminator
    return out;
}

std::optional<std::string> FromBase64(const std::string& s) {
    // Decoded data is shorter than its base64 text, so this size suffices. With no end pointer
    // passed, libsodium fails on trailing characters instead of stopping there.
    std::string out(s.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

bool IsByteType(FieldType t) {
    return t == FieldType::Bytes || t == FieldType::VarBytes || t == FieldType::Blob || t == FieldType::Graphic;
}

json ValueToJson(FieldType t, const Value& v) {
    if (v.isNull()) return nullptr;
    if (v.isText()) {
        // Byte columns use base64 even if the bytes happen to be valid UTF-8, so their form
        // doesn't vary with content. Text in another encoding takes it too and survives unchanged.
        if (IsByteType(t) || !ValidUtf8(v.text())) return json{{"base64", ToBase64(v.text())}};
        return v.text();
    }
    if (v.isFloat()) return v.asFloat();
    return v.asInt();
}

std::optional<Value> JsonToValue(FieldType t, const json& j, std::string* error) {
    // Null is accepted for every column type, mirroring ValueToJson.
    if (j.is_null()) return Value();
    if (IsTextType(t) || IsBlobType(t)) {
        if (j.is_string()) return Value(j.get<std::string>());
        if (j.is_object() && j.contains("base64") && j["base64"].is_string()) {
            auto b = FromBase64(j["base64"].get<std::string>());
            if (!b) {
                *error = "invalid base64 value";
                return std::nullopt;
            }
            return Value(std::move(*b));
        }
        *error = "a text or blob value must be a string or {\"base64\": ...}";
        return std::nullopt;
    }
    if (!j.is_number()) {
        *error = "a value of a numeric column must be a number";
        return std::nullopt;
    }
    if (IsFloatType(t)) return Value(j.get<double>());
    // A fraction is cut towards zero: 2.9 in an integer column becomes 2.
    if (j.is_number_float()) return Value(int64_t(j.get<double>()));
    if (j.is_number_unsigned()) return Value(int64_t(j.get<uint64_t>()));
    return Value(j.get<int64_t>());
}
}  // namespace

std::optional<json> SnapshotToJson(std::string_view bytes, std::string* error) {
    MemorySource src(bytes);
    SnapshotReader rd(src);
    SnapshotHeader h;
    if (!rd.readHeader(h)) {
        *error = rd.error();
        return std::nullopt;
    }
    json out;
    json cols = json::array();
    for (const auto& f : h.fields) {
        json c = {{"name", f.name}, {"type", int(f.type)}, {"size", f.size}, {"readonly", f.readOnly}};
        if (!f.displayName.empty()) c["display"] = f.displayName;
        cols.push_back(std::move(c));
    }
    out["columns"] = std::move(cols);
    out["autoinc"] = h.autoInc;
    json rows = json::array();
    SnapshotRecord r;
    while (rd.nextRecord(r)) {
        json row = {{"state", r.state}};
        // The change number is present only if one of the low four state bits is set.
        // JsonToSnapshot makes the same test and then requires the field, so both must change
        // together.
        if (r.state & 0x0F) row["change"] = r.changeNo;
        json vals = json::array();
        for (size_t i = 0; i < h.fields.size(); ++i) vals.push_back(ValueToJson(h.fields[i].type, r.values[i]));
        row["values"] = std::move(vals);
        rows.push_back(std::move(row));
    }
    // nextRecord returns false at the end and on an error alike; the message tells them apart, so
    // a damaged snapshot yields no partial result.
    if (!rd.error().empty()) {
        *error = rd.error();
        return std::nullopt;
    }
    out["rows"] = std::move(rows);
    return out;
}

std::optional<std::string> JsonToSnapshot(const json& j, std::string* error) {
    // at() and get() throw on missing fields and wrong types; the handler at the end turns that
    // into an error message.
    try {
        SnapshotHeader h;
        for (const auto& c : j.at("columns")) {
            FieldDef f;
            f.name = c.at("name").get<std::string>();
            int type = c.at("type").get<int>();
            // The range is checked before the cast, so FixedSize sees only known type numbers; its
            // negative result marks a type that can't be written.
            if (type < 0 || type >= kFieldTypeCount || FixedSize(FieldType(type)) < 0) {
                *error = "unsupported column type " + std::to_string(type);
                return std::nullopt;
            }
            f.type = FieldType(type);
            f.size = c.value("size", uint16_t(0));
            f.readOnly = c.value("readonly", false);
            if (c.contains("display")) f.displayName = c["display"].get<std::string>();
            h.fields.push_back(std::move(f));
        }
        if (h.fields.size() > 65535) {
            *error = "too many columns";
            return std::nullopt;
        }
        h.autoInc = j.value("autoinc", 0);
        std::string out;
        StringSink sink(out);
        SnapshotWriter w(sink);
        w.header(h);
        // A description without "rows" gives a snapshot with just the header.
        for (const auto& row : j.value("rows", json::array())) {
            int state = row.at("state").get<int>();
            // The state is stored in one byte, so the cast below loses nothing.
            if (state < 0 || state > 255) {
                *error = "row state out of range";
                return std::nullopt;
            }
            int32_t change = (state & 0x0F) ? row.at("change").get<int32_t>() : 0;
            const auto& vals = row.at("values");
            // Values are matched to columns by position, so the counts must agree before the loop
            // indexes them.
            if (!vals.is_array() || vals.size() != h.fields.size()) {
                *error = "a row must hold one value per column";
                return std::nullopt;
            }
            std::vector<Value> values;
            for (size_t i = 0; i < h.fields.size(); ++i) {
                auto v = JsonToValue(h.fields[i].type, vals[i], error);
                // JsonToValue has already set the message. The output built so far is dropped.
                if (!v) return std::nullopt;
                values.push_back(std::move(*v));
            }
            w.record(uint8_t(state), change, values);
        }
        return out;
    } catch (const std::exception& e) {
        *error = std::string("malformed snapshot description: ") + e.what();
        return std::nullopt;
    }
}

}  // namespace lq

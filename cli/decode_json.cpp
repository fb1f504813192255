#include "cli/decode_json.h"

#include <charconv>
#include <cstring>

#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"

namespace heatbench {
namespace {

// Shortest text that reads back to the same double.
void appendNumber(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendInt(std::string& out, long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendField(std::string& out, std::string_view key, long v) {
    out += ",\"";
    out.append(key);
    out += "\":";
    appendInt(out, v);
}

void appendField(std::string& out, std::string_view key, double v) {
    out += ",\"";
    out.append(key);
    out += "\":";
    appendNumber(out, v);
}

void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

void appendDecodeJson(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    MbusDecode meter;
    std::memcpy(meter.telegram.data(), bytes, size < 255 ? size : 255);
    meter.telegram_length = static_cast<std::int32_t>(size);
    meter.valuesCount = 0;
    std::uint8_t result = 0;
    try {
        result = meter.Decode_wiredMbus();
    } catch (const RangeError&) {
        out += "{\"result\":\"exception\"}\n";
        return;
    }
    if (result != kDecodeOk) {
        out += "{\"result\":";
        appendInt(out, result);
        out += "}\n";
        return;
    }
    out += "{\"result\":0,\"charID\":";
    appendJsonString(out, meter.charID);
    appendField(out, "address", long{meter.address});
    appendField(out, "device", long{meter.device});
    appendField(out, "medium", long{meter.medium});
    appendField(out, "version", long{meter.version});
    appendField(out, "len", long{meter.len});
    appendField(out, "status", long{meter.status});
    appendField(out, "mfr1", long{meter.mfr1});
    appendField(out, "mfr2", long{meter.mfr2});
    appendField(out, "errors", long{meter.errors});
    appendField(out, "valuesCount", long{meter.valuesCount});
    out += ",\"records\":[";
    for (long i = 1; i <= meter.valuesCount; ++i) {
        out += i == 1 ? "{\"value\":" : ",{\"value\":";
        appendNumber(out, meter.value[i]);
        appendField(out, "unit", long{meter.units[i]});
        appendField(out, "note", long{meter.notes[i]});
        appendField(out, "dif", long{meter.difs[i]});
        appendField(out, "vif", long{meter.vifs[i]});
        out += '}';
    }
    out += ']';
    appendField(out, "mainValue", meter.ReturnSpecifiedValue(DecodeMediumUnit(meter.medium)));
    appendField(out, "deltaT", meter.ReturnSpecifiedValue(kUnitTempDiff));
    appendField(out, "tf", meter.ReturnSpecifiedValue(kUnitFlowTemp));
    appendField(out, "tr", meter.ReturnSpecifiedValue(kUnitReturnTemp));
    appendField(out, "flowrate", meter.ReturnSpecifiedValue(kUnitFlowLh));
    out += "}\n";
}

void appendInputErrorJson(std::string& out, std::string_view error) {
    out += "{\"result\":\"input\",\"error\":";
    appendJsonString(out, error);
    out += "}\n";
}

}  // namespace heatbench

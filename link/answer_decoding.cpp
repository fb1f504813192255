/*
 * Loads one answer's bytes into a newly made decoder, runs it and returns either the values the
 * caller needs or a refusal with its reason. decodeAnswer checks the size first, then decodes; a
 * RangeError or a result other than kDecodeOk becomes a RefusedAnswer, so only a decoded telegram
 * reaches valuesOf. That fills the plain values before takeRegister picks the record that readings
 * go by.
 */
#include "link/answer_decoding.h"

#include <memory>
#include <new>

#include "base/bench_error.h"
#include "decoding/mbus_decode.h"
#include "decoding/vif_table.h"

namespace heatbench {
namespace {

// The register the readings go by, and what the poll record keeps of it.
void takeRegister(const MbusDecode& meter, DecodedAnswer& a) {
    a.energy = energyRegisterOf(meter);
    int record = meter.FirstRecordWithUnit(DecodeMediumUnit(meter.medium));
    // Record 0 means no record has the medium's unit. The energy record then stands in, its value
    // also converted: 2 units of 277.5 kWh each give 555 kWh.
    if (record) {
        a.value = a.mainValue;
    } else if (a.energy) {
        record = a.energy->record;
        a.value = meter.value[record];
        a.convertedKWh = *a.value * a.energy->kWhPerUnit;
    }
    if (!record) return;
    a.unit = meter.units[record];
    a.vifStep = meter.RecordStep(record);
    // The factor is kept only if the chosen record is the energy record; a main value from another
    // record leaves it empty.
    if (a.energy && a.energy->record == record) a.kWhPerUnit = a.energy->kWhPerUnit;
}

DecodedAnswer valuesOf(const MbusDecode& meter) {
    DecodedAnswer a;
    a.serial = meter.charID;
    a.address = meter.address;
    a.device = meter.device;
    a.mainValue = meter.ReturnSpecifiedValue(DecodeMediumUnit(meter.medium));
    a.deltaT = meter.ReturnSpecifiedValue(kUnitTempDiff);
    a.forwardTemp = meter.ReturnSpecifiedValue(kUnitFlowTemp);
    a.returnTemp = meter.ReturnSpecifiedValue(kUnitReturnTemp);
    a.flow = meter.ReturnSpecifiedValue(kUnitFlowLh);
    // Needs mainValue set already, since it copies that into value.
    takeRegister(meter, a);
    return a;
}

}  // namespace

std::variant<DecodedAnswer, RefusedAnswer> decodeAnswer(std::span<const std::uint8_t> bytes,
                                                        std::int32_t length) {
    if (bytes.size() > kMaxAnswerBytes)
        // No telegram is that long: refused whole rather than cut to fit the decoder.
        return RefusedAnswer{"longer than 255 bytes",
                             "Answer of " + std::to_string(bytes.size()) +
                                 " bytes is longer than 255 bytes, refused"};
    const std::unique_ptr<MbusDecode> meter(new (std::nothrow) MbusDecode);
    if (!meter)
        return RefusedAnswer{"no memory for the decoder",
                             "Exception Creating Mbus d\u0435code class"};
    // The decoder counts telegram bytes from 1, so 255 bytes fill places 1 to 255.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        meter->telegram[static_cast<long>(i + 1)] = bytes[i];
    meter->telegram_length = length;
    meter->valuesCount = 0;
    std::uint8_t result = 1;
    try {
        result = meter->Decode_wiredMbus();
    } catch (const RangeError& e) {
        const std::string what = e.what();
        // A throw leaves result at its starting 1, so an exception without text is worded from
        // that.
        return RefusedAnswer{what.empty() ? rejectionOf(result) : what,
                             "Exception decoding Mbus values"};
    }
    if (result != kDecodeOk) return RefusedAnswer{rejectionOf(result), {}};
    return valuesOf(*meter);
}

std::string rejectionOf(std::uint8_t result) {
    switch (result) {
        case kDecodeBadFrame:
            return "start or stop character wrong";
        case kDecodeBadLength:
            return "the length field does not match the answer";
        case kDecodeBadChecksum:
            return "checksum wrong";
        case kDecodeUnknownCi:
            return "unknown CI field";
        case kDecodeTooShort:
            return "shorter than 22 bytes";
        default:
            return "decoder result " + std::to_string(result);
    }
}

}  // namespace heatbench

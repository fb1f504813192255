#pragma once
// Everything the bench reads of the operator's settings and writes back for the operator to
// see, as the small interfaces its parts take. The window hands in ControlsSettings over its
// widgets, the runner its own over the run's options.

#include "generator/generator_settings.h"
#include "link/link_settings.h"
#include "platform/port_fields.h"
#include "records/record_settings.h"
#include "report/report_inputs.h"

namespace heatbench {

struct BenchSettings {
    PortFields& meterPort;
    PortFields& generatorPort;
    const LinkSettings& link;
    const StartSettings& start;
    StartButtonView& startButton;
    const GeneratorSettings& generator;
    GeneratorView& generatorView;
    const RecordSettings& records;
    const ReportInputs& workbook;
};

}  // namespace heatbench

#pragma once

#include "matrix/CellRecord.h"
#include "processor/ProcessingSettings.h"

// Records on a cell the processing settings it was rendered with (offset, automatic end and each slot's tail).
void storeRequestedSettings (CellRecord& cell, const ProcessingSettings& settings);

// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"



// Stem import analysis
void VorelAudioProcessor::resetImportAnalysis() {}

/*
 * Forwards the import fit and refit calls to free functions; the leading :: keeps each member from
 * calling itself.
 */
#include "processor/VorelAudioProcessor.h"

#include "analysis/ImportRefit.h"

bool VorelAudioProcessor::fitImportStructure (OfflineImportAnalysis& analysis, int columns, int rows)
{
    return ::fitImportStructure (analysis, columns, rows);
}

bool VorelAudioProcessor::refitImportAnalysis (OfflineImportAnalysis& analysis)
{
    return ::refitImportAnalysis (analysis);
}

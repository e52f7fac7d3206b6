#pragma once

#include "processor/VorelAudioProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Puts cells into the matrix and reads what no public query shows, for the tests of the status,
// review, target and dynamics operations.
struct ModelsTestAccess
{
    // A cell whose slots hold one mono channel each at the given peak levels (dB); -200 leaves a slot out.
    static CellRecord makeCell (std::initializer_list<float> slotLevelsDb, int samples = 480, double rate = 48000.0)
    {
        CellRecord cell;
        cell.slotChannelStarts.fill (-1);
        int channel = 0;
        int slot = 0;
        for (float db : slotLevelsDb)
        {
            if (db > -150.0f)
            {
                cell.slotChannelStarts[(size_t) slot] = channel++;
                cell.slotChannelCounts[(size_t) slot] = 1;
                cell.slotPeaks[(size_t) slot] = std::pow (10.0f, db / 20.0f);
                cell.slotRms[(size_t) slot] = 0.5f * cell.slotPeaks[(size_t) slot];
            }
            ++slot;
        }
        cell.audio.setSize (juce::jmax (1, channel), samples);
        cell.audio.clear();
        for (int s = 0; s < kNumSlots; ++s)
            if (cell.slotChannelCounts[(size_t) s] > 0)
                cell.audio.setSample (cell.slotChannelStarts[(size_t) s], samples / 4, cell.slotPeaks[(size_t) s]);
        cell.peak = cell.slotPeaks[0];
        cell.rms = cell.slotRms[0];
        cell.sampleRate = rate;
        return cell;
    }

    // Appends a cell with the next take number and rebuilds the table.
    static int addCell (VorelAudioProcessor& p, CellRecord cell)
    {
        const auto lock = p.matrixStore.write();
        cell.sourceOrder = p.nextSourceOrder++;
        p.cells.push_back (std::move (cell));
        p.rebuildCellTable();
        p.matrixComplete.store (p.countFilledPositions() >= p.getColumns() * p.getRows());
        return p.cells.back().sourceOrder;
    }

    // Fills the whole matrix: column c, row r at the lead level base + step x c + spread x r.
    static void fillMatrix (VorelAudioProcessor& p, float base, float step, float spread)
    {
        for (int c = 0; c < p.getColumns(); ++c)
            for (int r = 0; r < p.getRows(); ++r)
                addCell (p, makeCell ({ base + step * (float) c + spread * (float) r }));
    }

    static float cellGainAt (const VorelAudioProcessor& p, int column, int row)
    {
        const auto lock = p.matrixStore.read();
        const int index = p.positionTable[(size_t) matrixPosition (column, row)];
        return index >= 0 ? p.cells[(size_t) index].dynamicsGainDb : -999.0f;
    }

    static void setCellGainAt (VorelAudioProcessor& p, int column, int row, float db)
    {
        const auto lock = p.matrixStore.write();
        const int index = p.positionTable[(size_t) matrixPosition (column, row)];
        if (index >= 0)
            p.cells[(size_t) index].dynamicsGainDb = db;
    }

    static size_t dynamicsUndoDepth (const VorelAudioProcessor& p)
    {
        const auto lock = p.matrixStore.read();
        return p.dynamicsGainUndo.size();
    }

    static size_t retakeUndoDepth (const VorelAudioProcessor& p)
    {
        const auto lock = p.matrixStore.read();
        return p.retakeUndoStack.size();
    }

    static void setReviewing (VorelAudioProcessor& p, bool v) { p.reviewing.store (v); }
    static void setTakeInProgress (VorelAudioProcessor& p, bool v) { p.takeInProgress.store (v); }
    static bool pauseRequested (const VorelAudioProcessor& p) { return p.pauseRequested.load(); }
    static void setSlotPeaks (VorelAudioProcessor& p, int slot, float peak, float held)
    {
        p.slotPeaks[(size_t) slot].store (peak);
        p.slotHeldPeaks[(size_t) slot].store (held);
    }
    static void setOverallPeak (VorelAudioProcessor& p, float peak) { p.overallPeak.store (peak); }
    static void setCursor (VorelAudioProcessor& p, int column, int row)
    {
        p.captureCursorColumn.store (column);
        p.captureCursorRow.store (row);
    }
    static void recomputeTargets (VorelAudioProcessor& p)
    {
        const auto lock = p.matrixStore.write();
        p.recomputeTargetModel();
        p.setPunchColumn (p.captureCursorColumn.load());
    }
    static void publish (VorelAudioProcessor& p, int n, float level) { p.publishHitEvent (n, level); }

    // A cell of `slots` stereo slots with processed and raw takes of the given length.
    static CellRecord stereoCell (int slotCount, double seconds, double rate, float leadDb)
    {
        CellRecord cell;
        cell.slotChannelStarts.fill (-1);
        const int samples = juce::jmax (1, (int) (seconds * rate));
        cell.audio.setSize (2 * slotCount, samples);
        cell.audio.clear();
        for (int s = 0; s < slotCount; ++s)
        {
            cell.slotChannelStarts[(size_t) s] = 2 * s;
            cell.slotChannelCounts[(size_t) s] = 2;
            cell.slotPeaks[(size_t) s] = std::pow (10.0f, (leadDb - (float) s) / 20.0f);
            cell.slotRms[(size_t) s] = 0.3f * cell.slotPeaks[(size_t) s];
            for (int k = 0; k < kOverviewPoints; ++k)
            {
                cell.slotWaveformMaximum[(size_t) s][(size_t) k] = cell.slotPeaks[(size_t) s];
                cell.slotWaveformMinimum[(size_t) s][(size_t) k] = -cell.slotPeaks[(size_t) s];
            }
        }
        cell.rawAudio.makeCopyOf (cell.audio);
        cell.sourceZeroStartSample = 100;
        cell.peak = cell.slotPeaks[0];
        cell.rms = cell.slotRms[0];
        cell.sampleRate = rate;
        return cell;
    }

    // Runs `call` while a second thread, standing in for the audio thread, keeps trying the matrix
    // mutex; returns the longest time (seconds) that thread found it held.
    template <typename Call>
    static double longestMatrixLockWait (VorelAudioProcessor& p, int calls, Call&& call)
    {
        std::atomic<bool> stop { false };
        double longest = 0.0;
        std::thread waiter ([&] {
            using clock = std::chrono::steady_clock;
            while (! stop.load (std::memory_order_relaxed))
            {
                const auto start = clock::now();
                auto held = p.matrixStore.tryWrite();
                while (! held.has_value())
                {
                    if (stop.load (std::memory_order_relaxed))
                        return;
                    held = p.matrixStore.tryWrite();
                }
                const double waited = std::chrono::duration<double> (clock::now() - start).count();
                held.reset();
                longest = std::max (longest, waited);
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < calls; ++i)
            call();
        stop.store (true);
        waiter.join();
        return longest;
    }
};

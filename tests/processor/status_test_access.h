#pragma once

#include "ProcessorTestAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Puts cells into the matrix through the session, for the tests of the status, review, target and
// dynamics operations.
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

    // Appends a cell with the next take number; the session places it.
    static int addCell (vorel::Session& p, CellRecord cell) { return ProcessorTestAccess::addCell (p, std::move (cell)); }

    // Fills the whole matrix: column c, row r at the lead level base + step x c + spread x r.
    static void fillMatrix (vorel::Session& p, float base, float step, float spread)
    {
        for (int c = 0; c < p.getColumns(); ++c)
            for (int r = 0; r < p.getRows(); ++r)
                addCell (p, makeCell ({ base + step * (float) c + spread * (float) r }));
    }

    static float cellGainAt (vorel::Session& p, int column, int row)
    {
        const auto view = p.getMatrixStore().snapshot();
        const auto* cell = view->cellAtPosition (matrixPosition (column, row));
        return cell != nullptr ? cell->dynamicsGainDb : -999.0f;
    }

    static void setCellGainAt (vorel::Session& p, int column, int row, float db)
    {
        auto matrix = p.getMatrixStore().write();
        const int index = matrix->positionTable[(size_t) matrixPosition (column, row)];
        if (index >= 0)
            matrix->cells[(size_t) index].dynamicsGainDb = db;
    }

    static size_t dynamicsUndoDepth (const vorel::Session& p) { return (size_t) p.getDynamicsUndoDepth(); }
    static size_t retakeUndoDepth (const vorel::Session& p) { return (size_t) p.getRetakeUndoDepth(); }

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

    // Runs `call` while a second thread keeps trying the matrix lock; returns the longest time
    // (seconds) that thread found it held.
    template <typename Call>
    static double longestMatrixLockWait (vorel::Session& p, int calls, Call&& call)
    {
        std::atomic<bool> stop { false };
        double longest = 0.0;
        std::thread waiter ([&] {
            using clock = std::chrono::steady_clock;
            while (! stop.load (std::memory_order_relaxed))
            {
                const auto start = clock::now();
                auto held = p.getMatrixStore().tryWrite();
                while (! held.has_value())
                {
                    if (stop.load (std::memory_order_relaxed))
                        return;
                    held = p.getMatrixStore().tryWrite();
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

// Whether a grid shows its texts: every shown column at least as wide as its title and each of
// its cells (one line, the grid's font), a cell counting at most the fitting cap.
#pragma once

#include "widgets/stringgrid.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

inline void ExpectColumnsFit(const lq::StringGrid& grid, const std::string& what) {
    const QFontMetrics fm(grid.font());
    for (int c = 0; c < grid.ColCount(); ++c) {
        if (grid.ColWidth(c) == 0) continue;   // hidden
        for (int r = 0; r < grid.RowCount(); ++r) {
            QString text = grid.Cell(c, r);
            text.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
            const int need = std::min(fm.horizontalAdvance(text), lq::StringGrid::kFitColumnMaxWidth);
            EXPECT_GE(grid.ColWidth(c), need) << what << ": column " << c << " row " << r << " \""
                                              << grid.CellText(c, r).substr(0, 60) << "\"";
        }
    }
}

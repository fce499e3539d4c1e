#ifndef APPLICATION_ROW_H
#define APPLICATION_ROW_H

#include <QString>

#include <map>
#include <optional>
#include <vector>

class QWidget;

// What one application row shows.
struct ApplicationRowData {
    QString desktopFile;
    QString name;
    QString comment;
    QString iconPath;
    bool switchOn = false;
};

// The rows of one list container: what every row of the latest pass shows,
// by row index, and the widgets of those rows that exist now. Widgets are
// made only for rows near the visible part of the list.
struct RowList {
    std::vector<std::optional<ApplicationRowData>> rows;
    std::map<int, QWidget *> made;
};

#endif // APPLICATION_ROW_H

#pragma once

#include <QLayout>
#include <QString>
#include <QWidget>

namespace gui {

// Depth-first search of a layout tree by object name: an item's widget is
// compared first, then its own layout (or the item's nested layout) is
// searched. The first widget with the name ends the search, cast to T (null
// when it is not a T).
// The first widget named name, of any type.
inline QWidget* findWidgetInLayout(QLayout* layout, const QString& name)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (!item)
            continue;
        if (QWidget* w = item->widget()) {
            if (w->objectName() == name)
                return w;
            if (QWidget* found = findWidgetInLayout(w->layout(), name))
                return found;
        } else if (QWidget* found = findWidgetInLayout(item->layout(), name)) {
            return found;
        }
    }
    return nullptr;
}

template <typename T>
T* findChildInLayout(QLayout* layout, const QString& name)
{
    return qobject_cast<T*>(findWidgetInLayout(layout, name));
}

} // namespace gui

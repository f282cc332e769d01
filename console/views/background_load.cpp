#include "views/background_load.h"

#include <QCoreApplication>

namespace velk {

QThreadPool* first_screen_pool() {
    // One thread for each of the two views, and room for a superseded worker on its way out.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(4);
    }
    return pool;
}

}  // namespace velk

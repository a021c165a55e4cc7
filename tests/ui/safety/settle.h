#pragma once

#include "support/async_test.h"
#include "ui/kit/page/async_content.h"

#include <QWidget>

namespace plimor::test {

// Waits for every loader under `root` to land, so that no request is still
// on its way when the double and its clock go.
inline bool loadersSettled(QWidget *root)
{
    return spinUntil([root] {
        if (!root)
            return true;
        for (AsyncContent *loader : root->findChildren<AsyncContent *>())
            if (loader->phase() == AsyncContent::Phase::loading)
                return false;
        return true;
    });
}

} // namespace plimor::test

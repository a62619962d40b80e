# Precompiled headers: the Qt, QCoro and GoogleTest headers that nearly every source reads take most of
# a cold build's time; they are compiled once per target instead of once per source, and targets of one
# kind share one set. The compiler takes a set only where every macro it was compiled with has the same
# value (-Winvalid-pch, an error here, says which does not), so a set comes from the target with the
# fewest definitions of its kind. The test programs, one source each, share one set compiled for all of
# them by an executable, so its position-independence matches theirs. With NV_PRECOMPILE_HEADERS=OFF every source is built from its own includes alone,
# which the package build does so that none leans on what the precompiled set happens to hold.
option(NV_PRECOMPILE_HEADERS "Precompile the heavy library headers per target" ON)

set(NV_PCH_CORE <functional> <map> <memory> <optional> <string> <vector> <QByteArray> <QDateTime> <QDir>
                <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap>
                <QObject> <QPointer> <QString> <QStringList> <QTimer> <QVariant>)
set(NV_PCH_QCORO <qcoro/qcorotask.h>)
set(NV_PCH_WIDGETS <QApplication> <QBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QWidget>)
set(NV_PCH_GTEST <gtest/gtest.h>)

# The compiler cache can reuse a compilation with a precompiled header only when told that the
# header's macros and time stamps do not change its result.
foreach(lang C CXX)
    if(NV_PRECOMPILE_HEADERS AND CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
        list(PREPEND CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
             CCACHE_SLOPPINESS=pch_defines,time_macros)
    endif()
endforeach()

# nv_precompile_headers(target [QCORO] [WIDGETS] [GTEST]): the core set, and the named ones, which the
# target must reach through what it links.
function(nv_precompile_headers target)
    if(NOT NV_PRECOMPILE_HEADERS)
        return()
    endif()
    cmake_parse_arguments(P "QCORO;WIDGETS;GTEST" "" "" ${ARGN})
    set(headers ${NV_PCH_CORE})
    foreach(set QCORO WIDGETS GTEST)
        if(P_${set})
            list(APPEND headers ${NV_PCH_${set}})
        endif()
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# nv_reuse_precompiled_headers(target from): the set `from` compiled, for a target of the same kind.
function(nv_reuse_precompiled_headers target from)
    if(NV_PRECOMPILE_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${from})
    endif()
endfunction()

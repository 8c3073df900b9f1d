# Under Wine the shell's tests run inside the launcher of the local test
# servers: the demo market test takes its recorded market from them.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()

# The program end to end under Wine: a first run from a fresh data folder,
# the main window, a screenshot through the X server, the close and exit 0.
if(WIN32 AND TARGET shell_run_probe)
  vd_x_lane(shell_run)
  add_test(NAME shell_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/shell_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:shell_run_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/shell-run)
  set_tests_properties(shell_run PROPERTIES TIMEOUT 600)
endif()
# Real mouse and key input through the X server reaches the window procedure:
# a splitter dragged with the mouse, the program closed with Alt+F4.
if(WIN32 AND TARGET shell_run_probe)
  vd_x_lane(shell_input)
  add_test(NAME shell_input
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/shell_input.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:shell_run_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/shell-input)
  set_tests_properties(shell_input PROPERTIES TIMEOUT 900)
endif()

# Every window kind opened from the main menu under Wine, a screenshot of
# each with its title text.
if(WIN32 AND TARGET title_run_probe)
  vd_x_lane(title_run)
  add_test(NAME title_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/title_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:title_run_probe> --out ${CMAKE_BINARY_DIR}/title-run)
  set_tests_properties(title_run PROPERTIES TIMEOUT 600)
endif()

# User journeys driven by real input (xdotool) against the real program with
# a prepared data folder, each checked by what it shows: screenshots, the
# program's windows, layout.txt after the close, the day log. The local test
# servers run around them: a journey on a market takes it from the scripted
# exchange.
# The table runs on the lanes at once, each lane taking the next journey not
# yet taken (tests/journeys.py --queue), so that they end together however
# long each journey takes; the queue is emptied before them. The third lane
# is made on larger machines only (scripts/test.sh); without it its run has
# nothing to do.
if(WIN32 AND TARGET journey_probe)
  set(vd_jqueue ${CMAKE_BINARY_DIR}/journeys/queue)
  add_test(NAME journeys_queue COMMAND ${CMAKE_COMMAND} -E remove_directory ${vd_jqueue})
  set_tests_properties(journeys_queue PROPERTIES FIXTURES_SETUP journeys_queue)
  foreach(vd_jname journeys journeys_b journeys_c)
    vd_x_lane(${vd_jname})
    if(vd_jname STREQUAL "journeys_c")
      list(INSERT vd_lane 4 --extra)
    endif()
    add_test(NAME ${vd_jname}
      COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
              python3 ${VD_ROOT}/tests/journeys.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
              --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
              --out ${CMAKE_BINARY_DIR}/journeys --queue ${vd_jqueue})
    set_tests_properties(${vd_jname} PROPERTIES TIMEOUT 1200 FIXTURES_REQUIRED journeys_queue)
  endforeach()
endif()

# Ladders on a demo market of the scripted exchange, driven by hot keys
# through the X server, and the first start's ladder without a market; the
# pictures go beside the journeys' (ladders.png, first-start.png).
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(ladder_run)
  add_test(NAME ladder_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/ladder_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys)
  set_tests_properties(ladder_run PROPERTIES TIMEOUT 600)
endif()

# Trading from a ladder under Wine: a click on a price row places a demo
# order, scripted trades fill it, the position bar and the automatic
# stop-loss show (order.png, filled.png); a click on the active tab searches
# a symbol for the ladder (search.png); a demo order's label dragged three
# rows rests there (dragging.png, dragged.png).
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(trade_run)
  add_test(NAME trade_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/trade_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys)
  set_tests_properties(trade_run PROPERTIES TIMEOUT 600)
endif()

# Charts under Wine: a chart linked to a ladder shows the scripted
# exchange's candles and the drawings of drawings.txt (chart.png); the wheel
# widens the candles, a double click restores them, a dragged drawing is
# saved at the release.
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(chart_run)
  add_test(NAME chart_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/chart_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys)
  set_tests_properties(chart_run PROPERTIES TIMEOUT 600)
endif()

# Recording of ladders under Wine: with keep-around mode off the hour file
# holds blocks of the scripted book and trades; with it on, nothing until a
# demo fill, then the own fill, position and orders (full.png, around.png).
# The files are read by the format's second reader (tests/replay).
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(recording_run)
  add_test(NAME recording_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/recording_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys)
  set_tests_properties(recording_run PROPERTIES TIMEOUT 600)
endif()

# The home-server link under Wine: books the scripted exchange keeps off-line
# move to the scripted home server's relay and the ladders show it
# (relay.png); a refused hello leaves them on their direct feeds.
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(home_run)
  add_test(NAME home_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/home_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys --home-host ${VD_HOME_DATA_ADDRESS})
  set_tests_properties(home_run PROPERTIES TIMEOUT 600)
endif()

# Updates and support reports under Wine: the offer window from the menu
# (update-offer.png), the download in parts, the swap and the restart with
# "--updated"; an offer with a wrong signature refused; a support report from
# its dialog (report-dialog.png) reaching the scripted home server masked.
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(update_run)
  add_test(NAME update_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/update_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys --home-host ${VD_HOME_DATA_ADDRESS}
            --upd-host ${VD_HOME_UPD_ADDRESS})
  # After the Windows test programs (CMakeLists.txt): beside them, as they
  # keep the Wine server busy, its program and probe can be held back longer
  # than its waits.
  set_tests_properties(update_run PROPERTIES TIMEOUT 600)
endif()

# Replays under Wine: a recording opened from the ladder's record button, and
# two hours downloaded from the scripted home server through the
# replay-from-server dialog (retro-server.png).
if(WIN32 AND TARGET journey_probe)
  vd_x_lane(replay_run)
  add_test(NAME replay_run
    COMMAND ${vd_lane} python3 ${VD_ROOT}/tests/servers/harness.py --
            python3 ${VD_ROOT}/tests/replay_run.py --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
            --probe $<TARGET_FILE:journey_probe> --program $<TARGET_FILE:VantrelDovarin>
            --out ${CMAKE_BINARY_DIR}/journeys --home-host ${VD_HOME_DATA_ADDRESS})
  # After the Windows test programs (CMakeLists.txt): beside them, as they
  # keep the Wine server busy, its program and probe can be held back longer
  # than its waits.
  set_tests_properties(replay_run PROPERTIES TIMEOUT 600)
endif()

# Tests that put windows on an X display and move its mouse run one at a
# time on their lane (an X display and a Wine server; see vd_x_lane_of): a
# window of one would cover another's or take its clicks.
foreach(t shell_run shell_input title_run journeys journeys_b journeys_c ladder_run trade_run chart_run recording_run home_run
          update_run replay_run)
  vd_x_lane_lock(${t})
endforeach()
# The third lane's run of the journeys starts at once; those of lanes 0 and 1
# after their lane's own tests.
if(TEST journeys)
  set_tests_properties(journeys journeys_b PROPERTIES COST 100)
  set_tests_properties(journeys_c PROPERTIES COST 200)
endif()

# The terminal's executable is read as a data file for the signer it carries.
# The shell's tests carry the real signer program as the terminal does (its
# resource 2 of RT_RCDATA): the Lighter connector signs with it against the
# scripted exchange, which verifies every real signature.
if(WIN32)
  add_dependencies(${name} VantrelDovarin dovarsigner)
  include(${VD_ROOT}/cmake/signer_resource.cmake)
  vd_carry_signer(${name} $<TARGET_FILE:dovarsigner> dovarsigner)
endif()

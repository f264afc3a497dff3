#!/usr/bin/env bash
# Kills locks at random moments for many rounds (default 500) and checks the
# page after each: bash tests/lock/kill-rounds.sh [ROUNDS] [PAGE_MIB] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-500}
mib=${2:-64}
build=${3:-build}
SEALDEX_KILL_ROUNDS=$rounds SEALDEX_KILL_PAGE_MIB=$mib \
  "$build/tests/test_lock" --gtest_filter='LockKillTest.*' --gtest_brief=1

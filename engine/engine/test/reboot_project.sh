# Sourced by the start-up tests: write_reboot_project FILE TITLE CONTENT_DIR
# writes a project file that runs the one-script reboot game of the test
# content packed in CONTENT_DIR.
write_reboot_project() {
  cat >"$1" <<PROJECT
[project]
title = $2
minimum_log_level = 1
[bootstrap]
main_collection = /game/reboot.collectionc
[resource]
uri = archive:$3/game.dmanifest
PROJECT
}

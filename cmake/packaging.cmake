# The Debian package `wendroshell`, made by CPack from an install build (scripts/install):
#
#   cmake --build BUILD --target package     (or: cpack --config BUILD/CPackConfig.cmake)
#
# It holds exactly what `cmake --install` puts on the machine, so the install rules stay the one
# list of files. The maintainer scripts, the conffiles list, the copyright and the changelog
# are in packaging/.

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# Debian wants the changelog gzipped at the highest level and without a time stamp.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${packaging_dir}/changelog > ${changelog_gz}
  DEPENDS ${packaging_dir}/changelog VERBATIM)
add_custom_target(wendro_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${packaging_dir}/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wendroshell)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendroshell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wayland desktop whose apps are written from a description")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${packaging_dir}/description)
# Whoever builds the package for others names themselves here.
set(WENDRO_PACKAGE_MAINTAINER "WendroShell developers <wendroshell@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${WENDRO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# The libraries come from dpkg-shlibdeps; these are the programs the desktop itself starts
# whatever the user does: the app sandbox, the login screen's and the smoke tests' compositor,
# the session's compositor (with swaymsg), its idle and lock programs, the display settings,
# pkill/pgrep for logging out and locking, and systemd's busctl, systemctl, timedatectl and
# systemd-detect-virt for the power menu and the clock. The daemon keeps app histories with
# libgit2 and never runs git; grim is used by the tests only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bubblewrap, cage, sway, swayidle, swaylock, wlr-randr, procps, systemd")
# What only some features need: the Web and Terminal apps; the login screen; password prompts
# for updates, accounts, .deb and disk installs; account pictures and names; the tray's network,
# sound, battery and brightness; the Claude Code installer's download; the Users window's
# account tools; the install-to-disk window's tools (partitions, file systems, copying, devices,
# the boot loader and the initramfs of the new system). apt, util-linux, coreutils, dpkg and
# hostname are always there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "firefox-esr, foot, greetd, pkexec, polkitd, policykit-1-gnome, accountsservice, "
    "network-manager, wireplumber, upower, brightnessctl, curl, passwd, "
    "fdisk, dosfstools, e2fsprogs, mount, rsync, udev, grub2-common, grub-efi-amd64-bin, "
    "initramfs-tools")
string(CONCAT CPACK_DEBIAN_PACKAGE_RECOMMENDS ${CPACK_DEBIAN_PACKAGE_RECOMMENDS})

# CPack marks no conffiles by itself: every file under /etc is listed in packaging/conffiles.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/conffiles ${packaging_dir}/postinst ${packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

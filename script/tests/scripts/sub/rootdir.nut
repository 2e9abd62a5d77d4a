rootDir <- sysGetRootDir();
ranChild <- sysRun("deeper/child");
rootDirAfter <- sysGetRootDir();

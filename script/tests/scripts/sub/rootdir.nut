rootDir <- sysGetRootDir();
ranChild <- sysRun("deeper/child");

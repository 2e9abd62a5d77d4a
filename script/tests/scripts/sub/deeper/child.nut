childRootDir <- sysGetRootDir();
return 42;

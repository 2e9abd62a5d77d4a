twice();

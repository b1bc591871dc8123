# GDAL::GDAL: GDAL's C API. The headers come from libgdal-dev where it is installed, or from the
# copy scripts/setup unpacks into .cache/ (Debian 12 cannot install libgdal-dev beside
# libboost1.81-dev); the library is gdal-bin's libgdal32 in both cases.
find_path(GDAL_INCLUDE_DIR gdal.h PATH_SUFFIXES gdal
          PATHS ${PROJECT_SOURCE_DIR}/.cache/libgdal-dev/usr/include REQUIRED)
find_library(GDAL_LIBRARY NAMES gdal libgdal.so.32 REQUIRED)
add_library(GDAL::GDAL UNKNOWN IMPORTED)
set_target_properties(GDAL::GDAL PROPERTIES IMPORTED_LOCATION ${GDAL_LIBRARY}
                                            INTERFACE_INCLUDE_DIRECTORIES ${GDAL_INCLUDE_DIR})

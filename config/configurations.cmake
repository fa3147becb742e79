# The kernel side's two configurations and their four build options.
# A configuration is a preset of the options; each option is read only by the
# source that owns it.
#
#   KCFG_DMX_PRODUCT_TAG          product tag stored by the DMX port driver
#   KCFG_NAND_RAW_RANGE           raw NAND range reported to the flash file system (1 = yes)
#   KCFG_NANDDEV_REQUEST_CHECK    request check of the raw NAND device (1 = on)
#   KCFG_NAND_INTERNAL_ECC        internal-ECC policy of the NAND chip driver (1 = on)

set(KERNEL_CONFIGURATIONS performance factory)

set(KCFG_performance_DMX_PRODUCT_TAG "ZDORVAP")
set(KCFG_performance_NAND_RAW_RANGE 1)
set(KCFG_performance_NANDDEV_REQUEST_CHECK 0)
set(KCFG_performance_NAND_INTERNAL_ECC 1)

set(KCFG_factory_DMX_PRODUCT_TAG "ZDORVAQ")
set(KCFG_factory_NAND_RAW_RANGE 0)
set(KCFG_factory_NANDDEV_REQUEST_CHECK 1)
set(KCFG_factory_NAND_INTERNAL_ECC 1)

# Variants that only the tests build: the performance configuration without
# the internal-ECC policy of the NAND chip driver, and with the request check
# of the raw NAND device.
set(KERNEL_VARIANT_CONFIGURATIONS performance_no_ecc performance_request_check)
set(KCFG_performance_no_ecc_DMX_PRODUCT_TAG "ZDORVAP")
set(KCFG_performance_no_ecc_NAND_RAW_RANGE 1)
set(KCFG_performance_no_ecc_NANDDEV_REQUEST_CHECK 0)
set(KCFG_performance_no_ecc_NAND_INTERNAL_ECC 0)

set(KCFG_performance_request_check_DMX_PRODUCT_TAG "ZDORVAP")
set(KCFG_performance_request_check_NAND_RAW_RANGE 1)
set(KCFG_performance_request_check_NANDDEV_REQUEST_CHECK 1)
set(KCFG_performance_request_check_NAND_INTERNAL_ECC 1)

# The system password shared by the kernel's resource manager and every client.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/system_password" KERNEL_SYSTEM_PASSWORD LIMIT_COUNT 1)
string(LENGTH "${KERNEL_SYSTEM_PASSWORD}" _pw_length)
if(NOT _pw_length EQUAL 15)
  message(FATAL_ERROR "config/system_password must hold 15 characters")
endif()

function(kernel_apply_configuration target config)
  target_compile_definitions(${target} PRIVATE
    KCFG_CONFIGURATION_NAME="${config}"
    KCFG_DMX_PRODUCT_TAG="${KCFG_${config}_DMX_PRODUCT_TAG}"
    KCFG_NAND_RAW_RANGE=${KCFG_${config}_NAND_RAW_RANGE}
    KCFG_NANDDEV_REQUEST_CHECK=${KCFG_${config}_NANDDEV_REQUEST_CHECK}
    KCFG_NAND_INTERNAL_ECC=${KCFG_${config}_NAND_INTERNAL_ECC})
endfunction()

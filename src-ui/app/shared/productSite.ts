// The product web site, whose address is a build setting.

/**
 * The base address of the product web site, a build setting. The reserved ".example" default keeps an unset build
 * from sending users anywhere real.
 */
export const PRODUCT_SITE_BASE_URL: string =
  (import.meta.env.VITE_TASVEN_SITE_URL as string | undefined) ?? "https://tasven-cli.example";

/** False in a build without a site address: requests made by the program itself (the version check) are skipped. */
export const PRODUCT_SITE_CONFIGURED: boolean = Boolean(import.meta.env.VITE_TASVEN_SITE_URL);

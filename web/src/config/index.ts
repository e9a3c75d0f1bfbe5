// The web UI's reading of the configuration: values it shares with the
// native half. Both read config/policy.json (the native half through
// src/config/), so the URL check here is the one the native opener applies.
import policy from '../../../config/policy.json';

export interface CloudDomains {
  readonly cloudWebPrimary: string;
  readonly cloudWebSecondary: string;
  readonly cloudProvider: string;
}

export const cloudDomains: CloudDomains = Object.freeze({ ...policy.domains });

const escapeDots = (domain: string): string => domain.replaceAll('.', '\\.');

// Placeholders are "{name}"; one that has no value is a broken policy file,
// not something to pass on to the page.
export function expandPlaceholders(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(/\{([^{}]*)\}|[{}]/g, (match: string, name: string | undefined) => {
    if (name === undefined || !Object.hasOwn(values, name)) {
      throw new Error(`policy: unknown placeholder ${match} in ${text}`);
    }
    return values[name] as string;
  });
}

/** The allow-list pattern of the native URL opener, matched as a whole. */
export const openUrlPattern: string = expandPlaceholders(policy.openUrlPattern, {
  cloudWebDomains: [cloudDomains.cloudWebPrimary, cloudDomains.cloudWebSecondary].map(escapeDots).join('|'),
});

/** The same pattern anchored at both ends. */
export const openUrlRegExp = new RegExp(`^(?:${openUrlPattern})$`);

/** True when the native opener would accept `url`; test before asking for it. */
export function isOpenableUrl(url: string): boolean {
  return openUrlRegExp.test(url);
}

type Directive = readonly string[];

function joinPolicy(directives: readonly Directive[]): string {
  return directives.map((directive) => directive.join(' ')).join('; ');
}

function buildPolicies(): { release: string; development: string } {
  const values = { ...cloudDomains };
  const release = policy.csp.release.map((directive) =>
    directive.map((word) => expandPlaceholders(word, values)),
  );
  const development = release.map((directive) => {
    const added = policy.csp.developmentAdditions.find((extra) => extra[0] === directive[0]);
    return added ? [...directive, ...added.slice(1)] : directive;
  });
  return { release: joinPolicy(release), development: joinPolicy(development) };
}

/** The content security policies the native side serves pages with. */
export const contentSecurityPolicy: Readonly<{ release: string; development: string }> =
  Object.freeze(buildPolicies());

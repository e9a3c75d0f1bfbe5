import { useState } from 'react';
import {
  Badge,
  Button,
  Chip,
  Copyable,
  Dialog,
  EmptyState,
  Field,
  Fieldset,
  Icon,
  iconPaths,
  Input,
  LanguagePicker,
  Panel,
  PasswordInput,
  Select,
  Spinner,
  StatusDot,
  Switch,
  Textarea,
  Toolbar,
  useEnterToSubmit,
  type IconName,
  type Tone,
} from '../foundation/kit';

const TONES: Tone[] = ['neutral', 'brand', 'live', 'warn', 'danger', 'success', 'info'];
const VARIANTS = ['primary', 'secondary', 'ghost', 'danger'] as const;

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Panel title={title} className="gallery-section">
      {children}
    </Panel>
  );
}

export function Gallery() {
  const [switchOn, setSwitchOn] = useState(true);
  const [switchOff, setSwitchOff] = useState(false);
  const [pressed, setPressed] = useState(true);
  const [dialog, setDialog] = useState(() => new URLSearchParams(window.location.search).has('dialog'));
  const onKeyDown = useEnterToSubmit();
  return (
    <main className="gallery" style={{ display: 'grid', gap: 'var(--space-5)', padding: 'var(--space-5)' }}>
      <Section title="Buttons">
        {(['md', 'sm'] as const).map((size) => (
          <Toolbar key={size} label={`Buttons ${size}`}>
            {VARIANTS.map((variant) => (
              <Button key={variant} variant={variant} size={size} data-testid={`button-${variant}-${size}`}>
                {variant}
              </Button>
            ))}
            <Button size={size} loading data-testid={`button-loading-${size}`}>
              Saving
            </Button>
            <Button size={size} disabled>
              Disabled
            </Button>
            <Button
              size={size}
              iconOnly
              aria-label="Add"
              icon={<Icon name="plus" />}
              data-testid={`button-icon-${size}`}
            />
            <Button
              size={size}
              variant="primary"
              icon={<Icon name="mic" />}
              endIcon={<Icon name="chevronDown" />}
            >
              With icons
            </Button>
          </Toolbar>
        ))}
        <Button fullWidth variant="secondary">
          Full width
        </Button>
      </Section>

      <Section title="Fields">
        <form onKeyDown={onKeyDown} onSubmit={(event) => event.preventDefault()}>
          <Fieldset legend="Details" description="A fieldset with two columns">
            <Field label="Session name" caption="Use {date} in the name" required htmlFor="gallery-name">
              <Input placeholder="Sunday service" data-testid="input-md" />
            </Field>
            <Field label="Small input" info="An information note">
              <Input controlSize="sm" defaultValue="small" />
            </Field>
            <Field label="With error" error="Session name is required">
              <Input defaultValue="" />
            </Field>
            <Field label="Password">
              <PasswordInput revealLabel="Show password" hideLabel="Hide password" defaultValue="secret" />
            </Field>
            <Field label="Language">
              <Select defaultValue="en">
                <option value="en">English</option>
                <option value="pt">Português</option>
              </Select>
            </Field>
            <Field label="Start">
              <Input type="time" defaultValue="10:00" />
            </Field>
            <Field label="Description" caption="Optional">
              <Textarea defaultValue="Resizable vertically only" />
            </Field>
            <Field label="Disabled">
              <Input disabled defaultValue="disabled" />
            </Field>
          </Fieldset>
        </form>
      </Section>

      <Section title="Switches">
        <Switch
          label="Keep screen on"
          checked={switchOn}
          onCheckedChange={setSwitchOn}
          caption="While this window is open"
          info="Uses the system's wake lock"
          id="gallery-switch-on"
        />
        <Switch label="LAN mode" checked={switchOff} onCheckedChange={setSwitchOff} id="gallery-switch-off" />
        <Switch label="Disabled" checked={false} disabled />
      </Section>

      <Section title="Language">
        <LanguagePicker />
        <LanguagePicker compact />
      </Section>

      <Section title="Badges, chips and status">
        <Toolbar label="Badges">
          {TONES.map((tone) => (
            <Badge key={tone} tone={tone}>
              {tone}
            </Badge>
          ))}
          <Badge tone="live" uppercase icon={<Icon name="mic" />}>
            Live
          </Badge>
        </Toolbar>
        <Toolbar label="Chips">
          {TONES.map((tone) => (
            <Chip key={tone} tone={tone}>
              {tone}
            </Chip>
          ))}
          <Chip onClick={() => setPressed((value) => !value)} pressed={pressed} icon={<Icon name="check" />}>
            Pressed
          </Chip>
        </Toolbar>
        <Toolbar label="Status">
          {['live', 'warn', 'danger', 'success', 'idle'].map((state) => (
            <StatusDot key={state} state={state} label={`Status ${state}`} />
          ))}
        </Toolbar>
        <Toolbar label="Spinners">
          <Spinner label="Loading" />
          <Spinner size="md" />
        </Toolbar>
      </Section>

      <Section title="Icons">
        <Toolbar label="Icons">
          {(Object.keys(iconPaths) as IconName[]).map((name) => (
            <span key={name} title={name} style={{ fontSize: 'var(--text-xl)' }}>
              <Icon name={name} mirrorInRtl={name === 'signOut'} />
            </span>
          ))}
        </Toolbar>
      </Section>

      <Panel
        title="Live panel"
        subtitle="Tone live, scrolling body"
        tone="live"
        scroll
        actions={<Badge tone="live">Live</Badge>}
      >
        <Copyable
          label="Join link"
          value="https://example.invalid/join/ABCDEF"
          copyButtonLabel="Copy"
          copyAriaLabel="Copy join link"
          copyToClipboard={() => undefined}
        />
        <ul className="ui-list">
          <li className="ui-list-row">
            <div className="ui-list-title">
              <span>Sunday service with a long name that is cut with an ellipsis</span>
              <span className="ui-list-subtitle">Main hall</span>
            </div>
            <span className="ui-list-meta">10:00</span>
            <div className="ui-list-actions">
              <Button size="sm">Open</Button>
              <button type="button" className="ui-list-toggle" aria-expanded="true" aria-label="More">
                <Icon name="chevronDown" />
              </button>
            </div>
          </li>
        </ul>
      </Panel>

      <Panel title="Quiet panel" tone="quiet" padded={false}>
        <EmptyState
          title="No sessions yet"
          body="Create a session to go live, or change the filters above to find an existing one."
          icon={<Icon name="sessions" />}
          action={
            <Button variant="primary" onClick={() => setDialog(true)} data-testid="open-dialog">
              Open dialog
            </Button>
          }
        />
      </Panel>

      {dialog && (
        <Dialog
          title="Quit with live sessions?"
          subtitle="A dialog of size md"
          size="md"
          closeLabel="Close"
          onClose={() => setDialog(false)}
          actions={
            <>
              <Button variant="ghost" onClick={() => setDialog(false)}>
                Cancel
              </Button>
              <Button variant="danger">End sessions &amp; quit</Button>
            </>
          }
        >
          <p style={{ margin: 0 }}>Quitting releases this computer&apos;s host connection.</p>
        </Dialog>
      )}
    </main>
  );
}
